// The folder-contents stream (its bytes, its refusals of short and lying
// streams) and TFolderContents' entries, growth and alternates.
#include <gtest/gtest.h>

#include <cstring>

#include "filesystem/SyncFileStuff_storednames.h"
#include "filesystem/SyncFolderContents.h"
#include "tests/filesystem/FakeFileListDatabase.h"
#include "foundation/NxExceptionReport.h"

namespace {

// Pushing byte by byte keeps embedded zeros, which a string built from a plain literal would lose
// at the first one. Values above 127 keep their bit pattern through the cast.
std::string Bytes(std::initializer_list<int> List) {
  std::string S;
  for (int B : List) S.push_back(static_cast<char>(B));
  return S;
}

// Takes 64 bits so sizes and negative counts pass without casts at the call; the low 32 bits are
// written, lowest byte first. A count of -1 becomes FF FF FF FF.
std::string Le32(int64_t V) {
  const auto U = static_cast<uint32_t>(V);
  return Bytes({int(U & 0xFF), int(U >> 8 & 0xFF), int(U >> 16 & 0xFF), int(U >> 24 & 0xFF)});
}

// The length counts bytes, not characters, and no terminator follows: "n" gives 01 00 00 00 6E,
// and an empty text is four zero bytes.
std::string Text(const std::string& T) { return Le32(static_cast<int64_t>(T.size())) + T; }

std::string Saved(const TFolderContents& C) {
  TMemoryStream S;
  C.SaveToStream(S);
  return S.DataString();
}

// Loads Data into C and returns the message of what it threw ("" for none).
std::string Load(TFolderContents& C, const std::string& Data) {
  TMemoryStream S;
  S.WriteBuffer(Data.data(), static_cast<int64_t>(Data.size()));
  // Just SoftException is turned into text; another exception type escapes and fails the test. C
  // keeps whatever it read before the throw, which the tests of broken streams look at afterwards.
  try {
    C.LoadFromStream(S);
  } catch (const SoftException& E) {
    return E.what();
  }
  return "";
}

const std::string kHead = Bytes({4, 3, 2, 1});
const std::string kTail = Bytes({1, 2, 3, 4});

// One entry record without alternates and with empty names, the block
// filled with the byte Fill.
std::string EntryRecord(const std::string& Name, char Fill = 0, int32_t NamesMarker = 5, int32_t BlockMarker = 210) {
  // The first zero is the count of alternates. With an empty name the whole record takes 4 + 4 + 4
  // + 20 + 4 + 210 = 246 bytes.
  std::string R = Text(Name) + Le32(0) + Le32(NamesMarker);
  for (int I = 0; I < 5; ++I) R += Le32(0);
  // BlockMarker changes the number written ahead of the block, not the block's length, so a 209
  // here is a wrong marker in front of intact data.
  return R + Le32(BlockMarker) + std::string(210, Fill);
}

tDatabaseRec RecWithSize(int64_t Size) {
  tDatabaseRec R;
  // Each volume gets a size of its own (100 gives 101, 102, 103 and so on), so volumes that were
  // swapped or shifted would show.
  for (int32_t V = 1; V <= kDBVolumeCount; ++V) R.Vol(V).FileSize = Size + V;
  R.OrigName(2) = u"stored name";
  return R;
}

}  // namespace

TEST(FolderContents, EmptyObjectStreamsAsTwelveBytes) {
  TFolderContents C(nullptr);
  EXPECT_EQ(Saved(C), kHead + Le32(0) + kTail);
  TFolderContents Back(nullptr);
  EXPECT_EQ(Load(Back, Saved(C)), "");
  EXPECT_TRUE(Back.IsEmpty());
  EXPECT_EQ(Back.Count, 0);
}

TEST(FolderContents, EntriesRoundTripInNameIndexOrder) {
  TFolderContents C(nullptr);
  tDatabaseRec Rec = RecWithSize(100);
  Rec.Vol(3).Flags = 0x2007;
  Rec.Vol(3).LastActionTime = 45000.25;
  Rec.Vol(3).CPKind = -1;
  EXPECT_EQ(C.AddEntryFromDatabaseRec(u"b.txt", Rec), 0);
  EXPECT_EQ(C.AddEntryFromDatabaseRec(u"\u00e4.txt", RecWithSize(200)), 1);
  EXPECT_TRUE(C.Modified);

  // An entry without alternates: name, 0, 5, five names, 210, the block.
  TFolderContents One(nullptr);
  (void)One.AddEntryFromDatabaseRec(u"x", tDatabaseRec());
  // Compares against bytes put together by hand, because a round trip alone would also pass if
  // saving and loading shared the same mistake.
  EXPECT_EQ(Saved(One), kHead + Le32(1) + EntryRecord("x") + kTail);

  TFolderContents Back(nullptr);
  ASSERT_EQ(Load(Back, Saved(C)), "");
  ASSERT_EQ(Back.Count, 2);
  EXPECT_EQ(Back.NameIndex.Get(1), u"\u00e4.txt");
  // The slot in Entries comes from the index's value for the name, not from the name's position in
  // the index.
  const TEntryInfo& E = Back.Entries[static_cast<size_t>(Back.NameIndex.Value(0))];
  // Vol and OrigName count from 1, Locations and OrigNames from 0, so volume 3 is found at 2 and
  // original name 2 at 1.
  EXPECT_EQ(E.Locations[2], Rec.Vol(3));
  EXPECT_EQ(E.OrigNames[1], "stored name");
  EXPECT_EQ(E.OrigNames[0], "");
  // Loading leaves the object unmodified, although adding the same entries had set the flag in C.
  EXPECT_FALSE(Back.Modified);
  EXPECT_EQ(Saved(Back), Saved(C));
}

TEST(FolderContents, AlternatesAndExtraTextRoundTrip) {
  TFolderContents C(nullptr);
  (void)C.AddEntryFromDatabaseRec(u"a", tDatabaseRec());
  TEntryInfo& E = C.Entries[0];
  E.Alternates = std::make_unique<std::vector<TEntryAlternate>>();
  E.Alternates->push_back({"a (2)", {1, 3, 7, 6, "extra"}});
  E.Alternates->push_back({"a (3)", {-1, 0, 0, 0, ""}});
  const std::string Data = Saved(C);
  // An alternate is its name, four 32-bit numbers and the extra text, in that order. The search
  // skips the entry's own bytes, which another test pins down.
  EXPECT_NE(Data.find(Text("a (2)") + Le32(1) + Le32(3) + Le32(7) + Le32(6) + Text("extra")), std::string::npos);
  TFolderContents Back(nullptr);
  ASSERT_EQ(Load(Back, Data), "");
  // These two have to be assertions that stop the test, since the lines below dereference the
  // pointer and index both elements.
  ASSERT_TRUE(Back.Entries[0].Alternates);
  ASSERT_EQ(Back.Entries[0].Alternates->size(), 2u);
  EXPECT_EQ((*Back.Entries[0].Alternates)[0].Info.ExtraText, "extra");
  EXPECT_EQ((*Back.Entries[0].Alternates)[1].Info.Kind, -1);
  EXPECT_EQ(Saved(Back), Data);
}

TEST(FolderContents, BadStreamsRaiseTheFormatsTexts) {
  struct Case {
    const char* What;
    std::string Data;
    const char* Error;
  };
  // The cases with a false length inside an entry still carry at least 246 bytes after the count,
  // the size of the smallest record, so one entry could fit and the error has to come from the
  // inner field. In the last case that is 104 + 4 + 4 + 20 + 4 + 110 = 246, with 100 bytes of the
  // block cut off.
  const std::vector<Case> Cases = {
      {"bad header", Bytes({4, 3, 2, 0}) + Le32(0) + kTail, "Invalid Folder Contents Data (1)"},
      {"empty stream", "", "Invalid Folder Contents Data (1)"},
      {"negative count", kHead + Le32(-1) + kTail, "Invalid Folder Contents Data (2)"},
      {"count beyond the stream", kHead + Le32(0x7FFFFFFF) + std::string(20, '\0'),
       "Invalid Folder Contents Data (2)"},
      {"bad trailer", kHead + Le32(1) + EntryRecord("n") + Bytes({1, 2, 3, 5}), "Invalid Folder Contents Data (1)"},
      {"missing trailer", kHead + Le32(1) + EntryRecord("n"), "Invalid Folder Contents Data (1)"},
      {"4 before the names", kHead + Le32(1) + EntryRecord("n", 0, 4) + kTail, "TEntryInfo data error (1)"},
      {"209 before the locations", kHead + Le32(1) + EntryRecord("n", 0, 5, 209) + kTail,
       "TEntryInfo data error (2)"},
      {"name longer than the stream", kHead + Le32(1) + Le32(0x40000000) + std::string(300, 'x'),
       "Invalid Folder Contents Data (2)"},
      {"alternates count beyond the stream", kHead + Le32(1) + Text("n") + Le32(0x10000000) + std::string(250, '\0'),
       "TEntryInfo data error (1)"},
      {"block cut short",
       kHead + Le32(1) + Text(std::string(100, 'n')) + Le32(0) + Le32(5) + std::string(20, '\0') + Le32(210) +
           std::string(110, '\0'),
       "TEntryInfo data error (2)"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.What);
    TFolderContents F(nullptr);
    EXPECT_EQ(Load(F, C.Data), C.Error);
    // Nothing big was allocated for a lying count.
    EXPECT_LE(F.Entries.size(), 200u);
    // A name may enter the index only together with a completely read entry; otherwise it would
    // point at a slot past Count.
    for (int32_t I = 0; I < F.NameIndex.Count(); ++I) EXPECT_LT(F.NameIndex.Value(I), F.Count);
  }
  // What was read before the error stays.
  TFolderContents F(nullptr);
  // The second record fails at its block marker, after its name was already read, so neither that
  // name nor its entry may remain.
  EXPECT_EQ(Load(F, kHead + Le32(2) + EntryRecord("first", 7) + EntryRecord("second", 0, 5, 209) + kTail),
            "TEntryInfo data error (2)");
  ASSERT_EQ(F.Count, 1);
  EXPECT_EQ(F.NameIndex.Get(0), u"first");
  // With the block filled with 7s, an eight-byte field reads the same in either byte order.
  EXPECT_EQ(F.Entries[0].Locations[0].FileSize, 0x0707070707070707);
}

TEST(FolderContents, AddsGoAfterLoadedEntriesAndGrowByThousand) {
  TFolderContents C(nullptr);
  ASSERT_EQ(Load(C, kHead + Le32(2) + EntryRecord("a", 1) + EntryRecord("b", 2) + kTail), "");
  // Two loaded entries plus 100 spare slots. Count, not the vector's size, tells how many are in
  // use.
  EXPECT_EQ(C.Entries.size(), 102u);
  // The new entry takes the first spare slot, 2, rather than being appended behind slot 101.
  EXPECT_EQ(C.AddEntryFromDatabaseRec(u"c", RecWithSize(5)), 2);
  EXPECT_EQ(C.NameIndex.Value(2), 2);
  EXPECT_EQ(C.Entries[2].Locations[0].FileSize, 6);
  EXPECT_EQ(C.Entries[0].Locations[0].FileSize, 0x0101010101010101);
  EXPECT_EQ(C.Entries[1].Locations[0].FileSize, 0x0202020202020202);

  TFolderContents G(nullptr);
  // A thousand adds fill the first block of slots exactly; the next one has to add another
  // thousand, giving 2000 slots for 1001 entries.
  for (int I = 0; I < 1000; ++I) (void)G.AddEntryFromDatabaseRec(u"n" + Utf8ToWide(std::to_string(I)), tDatabaseRec());
  EXPECT_EQ(G.Entries.size(), 1000u);
  (void)G.AddEntryFromDatabaseRec(u"last", tDatabaseRec());
  EXPECT_EQ(G.Entries.size(), 2000u);
  EXPECT_EQ(G.Count, 1001);
  G.Clear();
  EXPECT_TRUE(G.IsEmpty());
  EXPECT_EQ(G.Count, 0);
  EXPECT_FALSE(G.Modified);
  EXPECT_TRUE(G.Entries.empty());
}

TEST(FolderContents, CompareItemWithAlternates) {
  fakedb::TFakeFileListDatabase Owner;
  // These numbers pick the volumes for the two sides: left goes to volume 1, Locations[0], and
  // right to volume 2, Locations[1].
  Owner.LeftVolIdx = 1;
  Owner.RightVolIdx = 2;
  TFolderContents C(&Owner);

  TFileListEntry Item;
  Item.SetFileNameAnsi("report.txt");
  Item.SetExistsLeft(true);
  Item.SetExistsRight(true);
  Item.LeftSize = 10;
  Item.RightSize = 20;
  auto List = std::make_unique<TElWideStrings>();
  const int64_t NoTime = 0;
  // A chain step that names itself as its dependency, and one of chain 0.
  List->Add(EncodeStoredFileName(u"report.txt", kNameFlagPackage, 0, NoTime, u'/', 0, 50, 3, 7, 7, 1, 0));
  List->Add(EncodeStoredFileName(u"report.txt", kNameFlagPackage, 0, NoTime, u'/', 0, 50, 0, 7, 7, 1, 0));
  // The item takes over the list, so List is empty from here on.
  Item.SetFileDetails(std::move(List));

  EXPECT_EQ(C.AddFileListEntry(Item), 0);
  EXPECT_EQ(C.NameIndex.Get(0), u"report.txt");
  const TEntryInfo& E = C.Entries[0];
  EXPECT_EQ(E.Locations[0].FileSize, 10);
  EXPECT_EQ(E.Locations[1].FileSize, 20);
  EXPECT_EQ(E.Locations[0].Flags & 3, 3);
  EXPECT_EQ(E.Locations[1].Flags & dbfHasAlternates, dbfHasAlternates);
  ASSERT_TRUE(E.Alternates);
  ASSERT_EQ(E.Alternates->size(), 2u);
  const TAlternatesInfo& A = (*E.Alternates)[0].Info;
  EXPECT_EQ(A.SeqID, 3);
  EXPECT_EQ(A.SeqNum, 7);
  // The name carried 7 both as step number and as dependency. A step can't depend on itself, so
  // the dependency is stored as the step before it, 6.
  EXPECT_EQ(A.DependsOn, 6);
  EXPECT_EQ(A.Kind, 1);
  EXPECT_EQ((*E.Alternates)[1].Info.SeqID, 0);

  // Adding again replaces the alternates instead of appending.
  tDatabaseRec Rec;
  // Info is kept across both calls below, so the second one meets the alternates of the first;
  // appending would give 4.
  TEntryInfo Info;
  EXPECT_TRUE(C.AddAlternates(Rec, &Info, Item));
  EXPECT_EQ(Info.Alternates->size(), 2u);
  EXPECT_TRUE(C.AddAlternates(Rec, &Info, Item));
  EXPECT_EQ(Info.Alternates->size(), 2u);
  EXPECT_EQ(Rec.Vol(2).Flags, dbfHasAlternates);
}

TEST(FolderContents, DatabaseTransfersSayTheyAreNotKept) {
  TFolderContents C(nullptr);
  (void)C.AddEntryFromDatabaseRec(u"a", tDatabaseRec());
  // The call throws, but by then it has already dropped the old entry and taken over the folder
  // name.
  EXPECT_THROW(C.LoadFromDatabase(nullptr, u"/sub"), SoftException);
  EXPECT_TRUE(C.IsEmpty());
  EXPECT_EQ(C.Folder, u"/sub");
  EXPECT_THROW(C.SaveToDatabase(nullptr), SoftException);
}
