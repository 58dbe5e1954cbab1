// The one order of listed names, the internal-name test, the size and date
// filters, numbered backup names and the quick change test over two listings.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/prepare/SyncProfilePrepClass.h"
#include "foundation/NxUtils_filetimes.h"
#include "tests/engine/profile/ScopedCaseMode.h"
#include "tests/engine/prepare/TestPrepHost.h"

namespace {

// A Time of 0 stands for a fixed default moment, so a test cannot ask for a real time of 0.
// Attributes are not set here; tests that need a folder or the archive bit add them.
std::unique_ptr<DirType> File(const std::string& Name, int64_t Size = 10, int64_t Time = 0) {
  auto D = std::make_unique<DirType>();
  D->Name = Utf8ToWide(Name);
  D->Size = Size;
  D->ModificationTime = Time ? Time : DateTimeToUTCFileTime(45000.5);
  return D;
}

TEST(ListingNames, OneOrderInBothModes) {
  // Both case modes run through the same checks, and only the expected order of the sorted list
  // differs.
  for (bool Sensitive : {true, false}) {
    SCOPED_TRACE(Sensitive ? "case-sensitive" : "case-ignoring");
    ScopedCaseMode G(Sensitive);
    // Names that differ only in case must not compare as equal even when case is ignored.
    // Otherwise their order would depend on where they stood in the listing.
    EXPECT_NE(CompareListingNames(u"a.txt", u"A.txt"), 0);
    EXPECT_EQ(CompareListingNames(u"a.txt", u"a.txt"), 0);
    // Swapping the arguments must flip the sign exactly, as a sort needs a consistent comparison.
    EXPECT_EQ(CompareListingNames(u"A.txt", u"a.txt"), -CompareListingNames(u"a.txt", u"A.txt"));
    TDirList L;
    for (const char* N : {"b.txt", "a.txt", "B.txt", "A.txt"}) L.push_back(File(N));
    ASSERT_TRUE(SortListInterruptible(L, [](const DirType& A, const DirType& B) {
      return CompareListingNames(A.Name, B.Name);
    }, nullptr));
    std::vector<std::string> Got;
    for (auto& D : L) Got.push_back(WideToUtf8(D->Name));
    // Case-sensitive order puts all capitals before the small letters. The other mode orders by
    // letter first and uses case only to break the tie, with the capital in front.
    if (Sensitive)
      EXPECT_EQ(Got, (std::vector<std::string>{"A.txt", "B.txt", "a.txt", "b.txt"}));
    else
      EXPECT_EQ(Got, (std::vector<std::string>{"A.txt", "a.txt", "B.txt", "b.txt"}));
  }
}

TEST(ListingNames, SortStopsWhenCanceled) {
  TDirList L;
  // 7919 shares no factor with 3000, so the products run through every number from 0 to 2999 once:
  // 0, 1919, 838 and so on. That gives 3000 different names out of order.
  for (int i = 0; i < 3000; ++i) L.push_back(File("n" + std::to_string((i * 7919) % 3000)));
  // Already set before the sort starts, so the sort has to notice it and return false.
  std::atomic<int32_t> Cancel{1};
  EXPECT_FALSE(SortListInterruptible(L, [](const DirType& A, const DirType& B) {
    return CompareListingNames(A.Name, B.Name);
  }, &Cancel));
  EXPECT_EQ(L.size(), 3000u);  // nothing lost
}

TEST(ListingNames, NumberedBackupNames) {
  struct Case { const char* Name; const char* Plain; bool Want; };
  // The name must equal the plain one once the part ".$number$" is taken out: "report.$3$.doc"
  // becomes "report.doc". At least one digit is required and other characters do not count. A name
  // without an extension carries the number at its end.
  for (const Case& C : std::vector<Case>{{"report.$3$.doc", "report.doc", true},
                                         {"report.$12$.doc", "report.doc", true},
                                         {"report.$$.doc", "report.doc", false},
                                         {"report.$x$.doc", "report.doc", false},
                                         {"report.doc", "report.doc", false},
                                         {"other.$1$.doc", "report.doc", false},
                                         {"notes.$2$", "notes", true}}) {
    SCOPED_TRACE(C.Name);
    EXPECT_EQ(IsNumberedBackupName(Utf8ToWide(C.Name), Utf8ToWide(C.Plain)), C.Want);
  }
}

TEST(PrepFilters, InternalNames) {
  TestPrep P(nullptr, u"P");
  struct Case { const char* Name; bool Want; };
  // The near misses mark the limits: a lone dollar sign, an empty pair or a letter between the
  // signs is an ordinary name, and so is a checksum request with something in front of it. The
  // "kopie" form is found in either case.
  for (const Case& C : std::vector<Case>{{"report.$3$.doc", true},
                                         {"report.doc.$12$", true},
                                         {"Brief.kopie $1$.doc", true},
                                         {"report.KOPIE $2$.doc", true},
                                         {"x.Tarv.md5.$$$", true},
                                         {"a.$tarvpartial$.tmp", true},
                                         {"Tarv.checksumrequest", true},
                                         {"Tarv.checksumrequest.7", true},
                                         {"Tarv.listing.$$$.1", true},
                                         {"price$5.txt", false},
                                         {"a.$$", false},
                                         {"file.$$.txt", false},
                                         {"file.$x$.txt", false},
                                         {"$5$", false},
                                         {"xTarv.checksumrequest", false},
                                         {"$index.html", false},
                                         {"plain.txt", false}}) {
    SCOPED_TRACE(C.Name);
    EXPECT_EQ(P.IsInternalName(Utf8ToWide(C.Name)), C.Want);
  }
  // The index page counts as internal only with this option, and then only in this exact spelling.
  P.RightIsHttpIndex = true;
  EXPECT_TRUE(P.IsInternalName(u"$index.html"));
  EXPECT_FALSE(P.IsInternalName(u"$INDEX.HTML"));
  // With backups to be copied, neither the numbered name nor the checksum file is held back any
  // more.
  P.CopyBackupFiles = true;
  EXPECT_FALSE(P.IsInternalName(u"x.Tarv.md5.$$$"));
  EXPECT_FALSE(P.IsInternalName(u"report.$3$.doc"));
}

TEST(PrepFilters, SizeAndDateBoundsAreInclusive) {
  TestPrep P(nullptr, u"P");
  P.FilterSizes = true;
  P.MinSize = 10;
  P.MaxSize = 20;
  EXPECT_TRUE(P.ItemPassesSizeAndDateFilter(*File("a", 10)));
  EXPECT_TRUE(P.ItemPassesSizeAndDateFilter(*File("a", 20)));
  EXPECT_FALSE(P.ItemPassesSizeAndDateFilter(*File("a", 9)));
  EXPECT_FALSE(P.ItemPassesSizeAndDateFilter(*File("a", 21)));
  auto Share = File("s", 99);
  // This flag exempts the item from the size bounds: 99 is far above the maximum of 20 and still
  // passes.
  Share->NameFlags = 0x2000;
  EXPECT_TRUE(P.ItemPassesSizeAndDateFilter(*Share));
  auto Folder = File("f", 99);
  Folder->Attributes = faDirectory;
  EXPECT_TRUE(P.ItemPassesSizeAndDateFilter(*Folder));

  // Size filtering goes off first, because the items below have a size of 1 and would fail the
  // minimum of 10.
  P.FilterSizes = false;
  P.FilterTimestamps = true;
  const int64_t T = DateTimeToUTCFileTime(45000.5);
  // The bound is converted back from the file time, so it passes through the same conversion as
  // the item's own time. Both bounds are the same instant, so an item passes here only if they are
  // inclusive.
  P.MinDate = UTCFileTimeToDateTime(T);
  P.MaxDate = P.MinDate;
  EXPECT_TRUE(P.ItemPassesSizeAndDateFilter(*File("a", 1, T)));
  // 10,000,000 units make a second, so this file is one hour past the upper bound.
  EXPECT_FALSE(P.ItemPassesSizeAndDateFilter(*File("a", 1, T + 10000000LL * 3600)));
  auto Old = File("old", 1, DateTimeToUTCFileTime(44000.5));
  Old->Attributes = faDirectory;
  EXPECT_TRUE(P.ItemPassesSizeAndDateFilter(*Old));  // folders only with TimeFilterFolders
  P.TimeFilterFolders = true;
  EXPECT_FALSE(P.ItemPassesSizeAndDateFilter(*Old));

  // By creation: an unknown creation time gives way to the modification time.
  P.FilterByCreation = true;
  auto C = File("c", 1, T);
  // The modification time T lies within the bounds, so the item passes through the fallback.
  C->CreationTime = 12345;  // upper 32 bits zero: unknown
  EXPECT_TRUE(P.ItemPassesSizeAndDateFilter(*C));
  // Now the creation time is known and 1000 days too early, and the matching modification time no
  // longer helps.
  C->CreationTime = DateTimeToUTCFileTime(44000.5);
  EXPECT_FALSE(P.ItemPassesSizeAndDateFilter(*C));

  P.FilterTimestamps = false;
  P.NeedArchiveFlags = true;
  auto A = File("a", 1);
  // The helper leaves the attributes alone, so the archive bit is missing here.
  EXPECT_FALSE(P.ItemPassesSizeAndDateFilter(*A));
  A->Attributes = 0x20;
  EXPECT_TRUE(P.ItemPassesSizeAndDateFilter(*A));
}

TEST(PrepFilters, HiddenItemsAndAttributeKinds) {
  TestPrep P(nullptr, u"P");
  EXPECT_TRUE(P.PassesAttributeFilter(0x20));
  // 0x02 is the hidden bit and 0x10 the folder bit, so 0x12 below is a hidden folder. Hidden files
  // and hidden folders have separate switches.
  EXPECT_TRUE(P.PassesAttributeFilter(0x02));
  P.HiddenFiles = false;
  EXPECT_FALSE(P.PassesAttributeFilter(0x02));
  EXPECT_TRUE(P.PassesAttributeFilter(0x12));  // hidden folder, HiddenFolders on
  P.HiddenFolders = false;
  EXPECT_FALSE(P.PassesAttributeFilter(0x12));
  P.AttributeFilter.On = true;
  // Turning off Normal rejects a file without attributes, while a folder or a file with the
  // archive bit still passes.
  P.AttributeFilter.Normal = false;
  EXPECT_FALSE(P.PassesAttributeFilter(0));
  EXPECT_TRUE(P.PassesAttributeFilter(0x10));
  EXPECT_TRUE(P.PassesAttributeFilter(0x20));
  EXPECT_FALSE(P.PassesAttributeFilter(0x04));
}

TEST(PrepFilters, QuickChangeTest) {
  ScopedCaseMode G(true);
  TestPrep P(nullptr, u"P");
  const int64_t T = DateTimeToUTCFileTime(45000.5);
  TDirList L, R;
  R.push_back(File("only-right.txt", 5, T));
  // The last argument picks the direction: true asks for changes to carry from left to right,
  // false for the reverse. A file found only on the right is therefore a change for false alone.
  EXPECT_FALSE(P.AnyChangeInListings(L, R, true));
  EXPECT_TRUE(P.AnyChangeInListings(L, R, false));

  // "B.txt", "a.txt" against "a.txt": the pair is found once, B.txt is left-only.
  L.clear();
  R.clear();
  // In case-sensitive order "B.txt" comes before "a.txt", so the unmatched name stands ahead of
  // the pair.
  L.push_back(File("B.txt", 5, T));
  L.push_back(File("a.txt", 5, T));
  R.push_back(File("a.txt", 5, T));
  EXPECT_TRUE(P.AnyChangeInListings(L, R, true));
  EXPECT_FALSE(P.AnyChangeInListings(L, R, false));

  // A pair: size difference, newer left, small time difference within the tolerance.
  L.clear();
  R.clear();
  L.push_back(File("x", 5, T));
  R.push_back(File("x", 6, T));
  // The times are equal, so the size alone makes this a change.
  EXPECT_TRUE(P.AnyChangeInListings(L, R, false));
  R[0]->Size = 5;
  // The left is now 60 seconds newer at equal size, which matters from left to right only.
  L[0]->ModificationTime = T + 10000000LL * 60;
  EXPECT_TRUE(P.AnyChangeInListings(L, R, true));
  EXPECT_FALSE(P.AnyChangeInListings(L, R, false));
  L[0]->ModificationTime = T + 10000000LL * 1;
  EXPECT_FALSE(P.AnyChangeInListings(L, R, true));
  // Excluded by a mask and internal names are never a change.
  L.clear();
  R.clear();
  L.push_back(File("report.$3$.doc", 5, T));
  L.push_back(File("z", 5, T));
  // Marks the second item as excluded by a mask. Without the flag "z" would be a left-only file
  // and so a change.
  L[1]->NameFlags = 0x10000;
  EXPECT_FALSE(P.AnyChangeInListings(L, R, true));
}

}  // namespace

namespace {
TEST(NameRules, RedundantEncodings) {
  struct Case { const char* Name; const char* Want; };
  // An expected name of "" means that the function returns false. When the tail is shortened, it
  // is also written in small letters, while the part up to the timestamp keeps its case:
  // ".X.S99.Zip.ZIP" ends as ".x.s99.zip".
  for (const Case& C : std::vector<Case>{
           {"file.d20240105-t120000.u.s1234.zip.zip", "file.d20240105-t120000.u.s1234.zip"},
           {"File.D20240231-T235959.X.S99.Zip.ZIP", "File.D20240231-T235959.x.s99.zip"},  // day 31 passes
           {"file.d17991231-t120000.u.s1234.zip.zip", ""},     // before 1800
           {"file.d20241301-t120000.u.s1234.zip.zip", ""},     // month 13
           {"file.d20240105-t120000.u.s1234.i3.zip.zip", ""},  // partial-update version
           {"file.d20240105-t120000.u.s1234.zip", ""},         // one extension only
           {"file.d20240105-t120000.u.s1234.zip.incomplete", ""},
           {"file.d20240105-t120000.u.s1234.doc.zip.5crypt", "file.d20240105-t120000.u.s1234.zip.5crypt"},
           {"short.zip.zip", ""}}) {
    SCOPED_TRACE(C.Name);
    WideString NewName;
    const bool Got = tSyncProfilePrep::RedundantEncodingName(Utf8ToWide(C.Name), NewName);
    EXPECT_EQ(Got, *C.Want != 0);
    // The new name is compared only after a success, so nothing is required of it when the name is
    // refused.
    if (Got) {
      EXPECT_EQ(WideToUtf8(NewName), C.Want);
    }
  }
}
}  // namespace
