// The remote-listing traverser over small listing files: the line formats,
// escapes, folders out of order, part ends, names that would leave the base
// folder, and what goes to the wrapped traverser.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "filesystem/SyncRemoteListingTraverser.h"
#include "filesystem/SysUtilsW.h"
#include "foundation/NxGlobal.h"
#include "tests/filesystem/TraverserListing.h"
#include "tests/foundation/ScopedRunLog.h"
#include "tests/support/TestSupport.h"

using testsupport::ScopedRunLog;
using traversertest::List;

namespace {

const std::string kVer13 = "\"VER\":1.3\n";
const std::string kSep = "\"SEP\":/\n";

std::string Dir(const std::string& Folder) { return "\"DIR\":" + Folder + "\n"; }

// A name and its data line.
std::string Item(const std::string& Name, uint32_t Attr, uint64_t Size, uint64_t Time = 0x01CC3B5A12345678ULL) {
  char Data[64];
  std::snprintf(Data, sizeof Data, "A:%08XS:%08X%08XM:%08X%08X", Attr, unsigned(Size >> 32), unsigned(Size),
                unsigned(Time >> 32), unsigned(Time));
  return Name + "\n" + Data + "\n";
}

class RemoteListingTest : public ::testing::Test {
 protected:
  // A listing file with Content (part Part).
  WideString Listing(const std::string& Content, int Part = 1) {
    const std::string Name = Temp.Sub("Tarv.listing.$$$.00" + std::to_string(Part));
    testsupport::WriteFile(Name, Content);
    return Utf8ToWide(Name);
  }
  std::unique_ptr<tNxRemoteListingTraverse> Open(const std::string& Content, bool Continue = false,
                                                 TSwitchToNextListingPart Next = nullptr,
                                                 std::unique_ptr<tNxFolderTraverse> Wrapped = nullptr) {
    return std::make_unique<tNxRemoteListingTraverse>(Listing(Content), std::move(Wrapped), u"/base", std::move(Next),
                                                      false, Continue);
  }

  testsupport::ScopedTempDir Temp;
};

}  // namespace

TEST_F(RemoteListingTest, OneFileWithItsData) {
  auto T = Open(kVer13 + kSep + Dir("/") + Item("file.txt", 0x20, 1024) + ":::END\n");
  EXPECT_DOUBLE_EQ(T->ListingVersion, 1.3);
  PDirType E = nullptr;
  ASSERT_EQ(T->FindFirst(u"/base/*", faAnyFile, E), 0);
  EXPECT_EQ(E->Name, u"file.txt");
  EXPECT_EQ(E->Size, 1024);
  EXPECT_EQ(E->Attributes, 32u);
  EXPECT_EQ(E->ModificationTime, 0x01CC3B5A12345678LL);
  EXPECT_EQ(T->FindNext(E), 18);
  T->FindClose(E);
  EXPECT_EQ(E, nullptr);
}

TEST_F(RemoteListingTest, EscapesFromVersionOnePointThree) {
  const std::string Escaped = "a\xFF\x2A" "b\xFF\xFF" "c\xFF";  // LF, FF, and a final FF taken as it stands
  auto T13 = Open(kVer13 + kSep + Dir("/") + Item(Escaped, 0x20, 1) + ":::END\n");
  PDirType E = nullptr;
  ASSERT_EQ(T13->FindFirst(u"/base/*", faAnyFile, E), 0);
  EXPECT_EQ(WideToUtf8(E->Name), WideToUtf8(Utf8ToWide("a\nb\xFF" "c\xFF")));
  T13->FindClose(E);

  auto T12 = Open("\"VER\":1,2\n" + kSep + Dir("/") + Item("a\xFF\x2A" "b", 0x20, 1) + ":::END\n");
  EXPECT_DOUBLE_EQ(T12->ListingVersion, 1.2);
  ASSERT_EQ(T12->FindFirst(u"/base/*", faAnyFile, E), 0);
  EXPECT_EQ(E->Name, Utf8ToWide("a\xFF\x2A" "b"));
  T12->FindClose(E);
}

TEST_F(RemoteListingTest, BackslashesWithoutSeparatorLine) {
  auto T = Open(kVer13 + Dir("\\sub\\x") + Item("y", 0x20, 5) + ":::END\n");
  EXPECT_EQ(List(*T, "/base/sub/x/*"), "y:5:32 =18");
  // A listing that starts with its first folder.
  auto D = Open(Dir("/") + Item("z", 0x10, 0) + ":::END\n");
  EXPECT_EQ(List(*D, "/base/*"), "z:0:16 =18");
}

TEST_F(RemoteListingTest, FoldersAskedOutOfOrderComeFromMemory) {
  auto T = Open(kVer13 + kSep + Dir("/a") + Item("a1", 0x20, 1) + Item("a2", 0x20, 2) + Dir("/b") +
                Item("b1", 0x20, 3) + Dir("/c") + Item("c1", 0x20, 4) + ":::END\n");
  EXPECT_EQ(List(*T, "/base/b/*"), "b1:3:32 =18");
  EXPECT_EQ(List(*T, "/base/a/*"), "a1:1:32 a2:2:32 =18");
  EXPECT_EQ(List(*T, "/base/c/*"), "c1:4:32 =18");
  // Served once: afterwards neither ahead in the file nor kept.
  EXPECT_EQ(List(*T, "/base/a/*"), "=3");
  // A folder the listing does not hold.
  auto U = Open(kVer13 + kSep + Dir("/a") + Item("a1", 0x20, 1) + Dir("/b") + ":::END\n");
  EXPECT_EQ(List(*U, "/base/zzz/*"), "=3");
  EXPECT_EQ(List(*U, "/base/a/*"), "a1:1:32 =18");
}

TEST_F(RemoteListingTest, PartsFollowOneAnother) {
  const WideString Part2 = Listing(kVer13 + kSep + Dir("/") + Item("b", 0x20, 2) + Dir("/x") + Item("x1", 0x20, 3) +
                                       ":::END\n",
                                   2);
  int Switches = 0;
  auto Next = [&](tNxRemoteListingTraverse& T, tNxFolderTraverse*, bool) {
    ++Switches;
    return T.ReopenListing(Part2);
  };
  const std::string Part1 = kVer13 + kSep + Dir("/") + Item("a", 0x20, 1) + ":::PARTEND\n";
  // Read across the part end at once.
  auto T = Open(Part1, true, Next);
  EXPECT_EQ(List(*T, "/base/*"), "a:1:32 b:2:32 =18");
  EXPECT_EQ(Switches, 1);
  EXPECT_EQ(List(*T, "/base/x/*"), "x1:3:32 =18");
  // Or at the next listing.
  auto U = Open(Part1, false, Next);
  EXPECT_EQ(List(*U, "/base/*"), "a:1:32 =18");
  EXPECT_EQ(List(*U, "/base/x/*"), "x1:3:32 =18");
  EXPECT_EQ(Switches, 2);
  // A part that cannot be loaded ends the preparation.
  auto V = Open(Part1, false, [](tNxRemoteListingTraverse&, tNxFolderTraverse*, bool) { return false; });
  EXPECT_EQ(List(*V, "/base/*"), "a:1:32 =18");
  try {
    (void)List(*V, "/base/x/*");
    ADD_FAILURE() << "no exception";
  } catch (const EPrepException& E) {
    EXPECT_STREQ(E.what(), "SwitchToNextRemoteListingPartWithinSameProfilePart failed (1)");
  }
  auto W = Open(kVer13 + kSep + Dir("/") + ":::PARTEND\n", false,
                [](tNxRemoteListingTraverse&, tNxFolderTraverse*, bool) { return false; });
  EXPECT_THROW((void)List(*W, "/base/later/*"), EPrepException);
}

TEST_F(RemoteListingTest, OtherRequestsGoToTheWrappedTraverser) {
  // The wrapped traverser lists a real folder standing for the side.
  const std::string Side = Temp.Sub("side");
  ASSERT_EQ(::mkdir(Side.c_str(), 0700), 0);
  ASSERT_EQ(::mkdir((Side + "/sub").c_str(), 0700), 0);
  testsupport::WriteFile(Side + "/sub/real.txt", "12345");
  auto Listed = Utf8ToWide(Side);
  auto T = std::make_unique<tNxRemoteListingTraverse>(
      Listing(kVer13 + kSep + Dir("/sub") + Item("listed.txt", 0x20, 7) + ":::END\n"),
      std::make_unique<tNxWindowsFolderTraverse>(), Listed, nullptr, true, false);
  EXPECT_EQ(List(*T, Side + "/sub/*.txt"), "real.txt:5:0 =18");
  EXPECT_EQ(List(*T, Side + "/sub/*"), "listed.txt:7:32 =18");
  // After the end of the listing.
  EXPECT_EQ(List(*T, Side + "/sub/*"), "real.txt:5:0 =18");
  EXPECT_TRUE(T->FileExists(Utf8ToWide(Side + "/sub/real.txt"), false, 0));
  EXPECT_FALSE(T->FileExists(Utf8ToWide(Side + "/sub/listed.txt"), false, 0));
  EXPECT_EQ(T->GetFileSize(Utf8ToWide(Side + "/sub/real.txt"), false, 0), 5);

  std::unique_ptr<tNxFolderTraverse> Base = std::move(T);
  std::unique_ptr<tNxFolderTraverse> Real = tNxRemoteListingTraverse::UnwrapListingTraverser(std::move(Base));
  ASSERT_NE(dynamic_cast<tNxWindowsFolderTraverse*>(Real.get()), nullptr);
  tNxFolderTraverse* Same = Real.get();
  EXPECT_EQ(tNxRemoteListingTraverse::UnwrapListingTraverser(std::move(Real)).get(), Same);
}

TEST_F(RemoteListingTest, WithoutWrappedTraverser) {
  auto T = Open(kVer13 + kSep + Dir("/") + ":::END\n");
  EXPECT_FALSE(T->FileExists(u"/base/x", false, 0));
  EXPECT_TRUE(T->SupportsFolders());
  EXPECT_FALSE(T->SupportsRename());
  EXPECT_EQ(T->GetFileSize(u"/base/x", false, 0), -1);
  EXPECT_EQ(T->ChDir(u"/base"), 3);
  EXPECT_EQ(List(*T, "/elsewhere/*"), "=3");
}

TEST_F(RemoteListingTest, UnsafeNamesAndBadLinesAreSkippedAndLogged) {
  ScopedRunLog Log(Temp.Sub("run.log"));
  const std::string Content = kVer13 + kSep + Dir("/") + Item("..", 0x10, 0) + Item("a/b", 0x20, 1) +
                              Item(".", 0x10, 0) + Item(std::string("n\0ul", 4), 0x20, 1) +
                              Item("bad\xFF\x10", 0x20, 1) + "broken\nA:zz\n" + Item("good", 0x20, 9) +
                              Dir("/../etc") + Item("passwd", 0x20, 1) + Dir("/ok") + Item("fine", 0x20, 2) +
                              ":::END\n";
  auto T = Open(Content);
  EXPECT_EQ(List(*T, "/base/*"), "good:9:32 =18");
  EXPECT_EQ(List(*T, "/base/../etc/*"), "=3");
  EXPECT_EQ(List(*T, "/base/ok/*"), "fine:2:32 =18");
  const std::string Text = Log.Text();
  for (const char* Expected : {"unsafe name skipped: ..", "unsafe name skipped: a/b", "unreadable data line skipped: broken",
                               "Skipped folder with an invalid name in remote listing: /../etc/"})
    EXPECT_NE(Text.find(Expected), std::string::npos) << Expected << "\n" << Text;
}

TEST_F(RemoteListingTest, ErrorLinesGiveTheirCode) {
  auto T = Open(kVer13 + kSep + Dir("/") + Item("a", 0x20, 1) + "\"ERR\":32\n" + Item("b", 0x20, 2) +
                "\"ERR\":x\n" + Dir("/n") + Item("c", 0x20, 3) + ":::END\n");
  PDirType E = nullptr;
  ASSERT_EQ(T->FindFirst(u"/base/*", faAnyFile, E), 0);
  EXPECT_EQ(T->FindNext(E), 32);
  ASSERT_EQ(T->FindNext(E), 0);  // the line after the error is not lost
  EXPECT_EQ(E->Name, u"b");
  EXPECT_EQ(T->FindNext(E), 5);  // unreadable code; the folder line after it starts /n/
  T->FindClose(E);
  EXPECT_EQ(List(*T, "/base/n/*"), "c:3:32 =18");
}

// An error line is always a failure: never "an entry" without one (0), nor
// the end of the folder (18, 123) or a missing one (2, 3), whatever code the
// far side wrote; its own code stays in LastErrorText.
TEST_F(RemoteListingTest, ErrorLinesNeverPassForAnEntryOrTheEnd) {
  for (const char* Code : {"0", "2", "3", "18", "123", "-1", "99999999999", ""}) {
    SCOPED_TRACE(Code);
    auto T = Open(kVer13 + kSep + Dir("/") + Item("a", 0x20, 1) + "\"ERR\":" + Code + "\n" + Item("b", 0x20, 2) +
                  "c\n\"ERR\":" + Code + "\n" + ":::END\n");
    PDirType E = nullptr;
    ASSERT_EQ(T->FindFirst(u"/base/*", faAnyFile, E), 0);
    EXPECT_EQ(T->FindNext(E), 5);
    EXPECT_EQ(T->LastErrorText, "the remote listing reports error " + std::string(Code) + " in /");
    ASSERT_EQ(T->FindNext(E), 0);
    EXPECT_EQ(E->Name, u"b");
    EXPECT_EQ(T->FindNext(E), 5);  // the entry "c" whose data line is an error line
    EXPECT_EQ(T->LastErrorText, "the remote listing reports error " + std::string(Code) + " for /c");
    T->FindClose(E);
  }
}

TEST_F(RemoteListingTest, BadFirstLineAndFileRemoval) {
  try {
    (void)Open("garbage\n");
    ADD_FAILURE() << "no exception";
  } catch (const EPrepException& E) {
    EXPECT_STREQ(E.what(), "Incorrect first line in remote listing");
  }
  EXPECT_THROW((void)tNxRemoteListingTraverse(Utf8ToWide(Temp.Sub("missing")), nullptr, u"/base", nullptr, false, false),
               EPrepException);

  const WideString Name = Listing(kVer13 + kSep + Dir("/") + ":::END\n", 7);
  { tNxRemoteListingTraverse T(Name, nullptr, u"/base", nullptr, false, false); }
  EXPECT_FALSE(FileExistsW(Name));
  const WideString Kept = Listing(kVer13 + kSep + Dir("/") + ":::END\n", 8);
  {
    tNxRemoteListingTraverse T(Kept, nullptr, u"/base", nullptr, false, false);
    T.KeepListingFile = true;
  }
  EXPECT_TRUE(FileExistsW(Kept));
}
