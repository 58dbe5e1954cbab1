// Size texts and the size parser, mask lists and next-run markers.
#include <gtest/gtest.h>

#include "filesystem/SyncFileStuff_services.h"
#include "filesystem/SyncFileStuff_sizes.h"
#include "foundation/NxFormatSettings.h"
#include "platform/WideString.h"
#include "tests/support/TestSupport.h"

namespace {

// 1024-based units and the default number formats ("." decimal, ","
// thousands) for one test; the previous values come back afterwards.
class BinaryUnits : public ::testing::Test {
 protected:
  void SetUp() override {
    Saved_[0] = SizeUnitKB, Saved_[1] = SizeUnitMB, Saved_[2] = SizeUnitGB, Saved_[3] = SizeUnitTB;
    SizeUnitKB = 1024, SizeUnitMB = 1024LL << 10, SizeUnitGB = 1024LL << 20, SizeUnitTB = 1024LL << 30;
    SavedFormats_ = DefaultFormatSettings();
    SetDefaultFormatSettings(TFormatSettings{});
  }
  void TearDown() override {
    SizeUnitKB = Saved_[0], SizeUnitMB = Saved_[1], SizeUnitGB = Saved_[2], SizeUnitTB = Saved_[3];
    SetDefaultFormatSettings(SavedFormats_);
  }

 private:
  int64_t Saved_[4] = {};
  TFormatSettings SavedFormats_;
};

constexpr int64_t kGiB = 1024LL * 1024 * 1024;

}  // namespace

TEST_F(BinaryUnits, ColumnTextPicksUnitAndKeepsWidth) {
  struct Case {
    int64_t Size;
    bool ShowBytes;
    int32_t Mode;
    std::string Want;
  };
  for (const Case& C : std::vector<Case>{
           {512, false, -1, "  512     "},
           {512, true, -1, "  512 Bytes"},
           {0, false, -1, "    0     "},
           {1500000, false, -1, "1,465 kB"},
           {5 * kGiB, false, -1, "5,120 MB"},
           {20 * kGiB, false, -1, "   20 GB"},
           {20 * kGiB, false, 2, "20,480 MB"},
           {5 * kGiB, false, 3, "    5 GB"},
           {2048, false, 1, "    2 kB"},
           // Sizes of 4 GB and more keep their value in kB mode, every group
           // of three digits separated.
           {5 * kGiB, false, 1, "5,242,880 kB"},
           {1000 * kGiB, false, 2, "1,024,000 MB"},
           {999999, false, 0, "999,999     "},
           {1000000, false, 0, "1,000,000     "},
           {-1, false, -1, " unknown "},
       }) {
    SCOPED_TRACE(std::to_string(C.Size) + " mode " + std::to_string(C.Mode));
    EXPECT_EQ(SizeToTextOrUnknown(C.Size, C.ShowBytes, C.Mode), C.Want);
  }
}

TEST_F(BinaryUnits, TextForms) {
  // Less than a kilobyte is told in bytes, never as "0.0 kB".
  EXPECT_EQ(SizeToText(0, " "), "0 Bytes");
  EXPECT_EQ(SizeToText(512, " "), "512 Bytes");
  EXPECT_EQ(SizeToText(-512, ""), "-512Bytes");
  EXPECT_EQ(SizeToText(1023, " "), "1023 Bytes");
  EXPECT_EQ(SizeToText(1024, " "), "1.0 kB");
  EXPECT_EQ(SizeToTextRounded(40, " "), "40 Bytes");
  EXPECT_EQ(SizeTextToBytes(SizeToText(512, " "), 0), 512);
  EXPECT_EQ(SizeToText(-2048, " "), "-2.0 kB");
  EXPECT_EQ(SizeToText(3 * kGiB / 2, ""), "1.5GB");
  EXPECT_EQ(SizeToText(2 * (kGiB << 10), " "), "2.0 TB");
  EXPECT_EQ(SizeToText(INT64_MIN, " ").substr(0, 1), "-");
  EXPECT_EQ(SizeToTextRounded(3 * 1024 * 1024 + 100, " "), "3 MB");
  // The windows' labels: a blank before the unit, bytes included.
  EXPECT_EQ(SizeLabelText(900), "900 Bytes");
  EXPECT_EQ(SizeLabelText(3 * kGiB / 2), "1.5 GB");
  EXPECT_EQ(SizeLabelText(3 * 1024 * 1024 + 100, true), "3 MB");
  EXPECT_EQ(SizeToCompactText(20 * kGiB, -1), "20 G");
  EXPECT_EQ(SizeToCompactText(1500000, -1), "1,465 k");
  EXPECT_EQ(SizeToCompactText(512, -1), "512");
  EXPECT_EQ(SizeToTextWithBytes(512), "512 Bytes");
  EXPECT_EQ(SizeToTextWithBytes(20 * kGiB), "20 GB");
}

TEST_F(BinaryUnits, SizeTextToBytes) {
  struct Case {
    std::string Text;
    int64_t Want;
  };
  for (const Case& C : std::vector<Case>{{"1.5 M", 1572864},
                                         {"1.5 mb", 1572864},
                                         {"2k", 2048},
                                         {"1,465 k", 1465 * 1024},
                                         {"3 G", 3 * kGiB},
                                         {"1 TB", kGiB << 10},
                                         {"  700  ", 700},
                                         {"512 Bytes", 512},
                                         {"abc", -7},
                                         {"", -7},
                                         {"unknown", -7},
                                         {"1e30 T", -7}}) {
    SCOPED_TRACE(C.Text);
    EXPECT_EQ(SizeTextToBytes(C.Text, -7), C.Want);
  }
  // What the compact text shows reads back to about the same size.
  EXPECT_EQ(SizeTextToBytes(SizeToCompactText(20 * kGiB, -1), 0), 20 * kGiB);
}

TEST(SizeTexts, CommaDecimalLocale) {
  const TFormatSettings Saved = DefaultFormatSettings();
  TFormatSettings German;
  German.DecimalSeparator = ',';
  German.ThousandSeparator = '.';
  SetDefaultFormatSettings(German);
  const int64_t SavedKB = SizeUnitKB;
  SizeUnitKB = 1024;
  EXPECT_EQ(SizeTextToBytes("1.024,5 K", 0), 1049088);  // 1024.5 kB
  EXPECT_EQ(SizeTextToBytes("1.5 K", 0), 15 * 1024);    // "." groups thousands here
  EXPECT_EQ(SizeToText(1536, " "), "1,5 kB");
  EXPECT_EQ(SizeToTextOrUnknown(1500000, false, -1), "1.465 kB");
  EXPECT_EQ(SizeToTextOrUnknown(5LL << 30, false, 1), "5.242.880 kB");
  SizeUnitKB = SavedKB;
  SetDefaultFormatSettings(Saved);
}

TEST(MatchesMaskList, NameAndExtensionMasks) {
  struct Case {
    std::u16string Name, List;
    bool Want;
  };
  for (const Case& C : std::vector<Case>{
           {u"a.doc", u"*.txt;*.doc", true},
           {u"a.pdf", u"*.txt;*.doc", false},
           {u"A.DOC", u"*.doc", true},
           {u"notes.txt", u".txt", true},
           {u"notes.txt2", u".txt", false},
           {u"a.doc", u"(none);*.doc", false},
           {u"a.doc", u"*.txt;(none);*.doc", false},
           {u"a.doc", u"(alle)", true},
           {u"a.doc", u" *.txt \r\n *.doc ", true},
           {u"a.doc", u";;\n", false},
           {u"x", u"", true},  // an empty list uses the default masks
       }) {
    SCOPED_TRACE(WideToUtf8(C.Name + u" in " + C.List));
    EXPECT_EQ(MatchesMaskList(C.Name, u"", C.List, u"*"), C.Want);
  }
  EXPECT_FALSE(MatchesMaskList(u"x", u"", u"  ", u"*.txt"));
}

TEST(MatchesMaskList, PathMasks) {
  struct Case {
    std::u16string Path, Mask;
    bool Want;
  };
  for (const Case& C : std::vector<Case>{{u"sub/dir/file.txt", u"sub/dir", true},
                                         {u"sub/dir/file.txt", u"SUB/DIR", true},
                                         {u"sub/dir", u"sub/dir", true},
                                         {u"sub/directory", u"sub/dir", false},
                                         {u"sub/directory/x", u"sub/dir", false},
                                         {u"sub/dir/file.txt", u"sub/*.txt", true},
                                         {u"other/dir/file.txt", u"*/dir/*", true},
                                         {u"other/file.txt", u"sub/dir", false}}) {
    SCOPED_TRACE(WideToUtf8(C.Path + u" with " + C.Mask));
    EXPECT_EQ(MatchesMaskList(u"file.txt", C.Path, C.Mask, u"*"), C.Want);
  }
  // Without a path, a path mask is tried on the name.
  EXPECT_FALSE(MatchesMaskList(u"file.txt", u"", u"sub/dir", u"*"));
}

TEST(MatchesMaskItems, FirstMatchGivesItsValue) {
  TMaskList Items;
  const auto Add = [&](const std::u16string& Text, uint8_t Tag) {
    TMaskListItem Item;
    Item.Text = Text;
    Item.Mask = std::make_unique<TMaskObject>(Text);
    Item.Mask->OwnerTag = Tag;
    Items.push_back(std::move(Item));
  };
  int32_t Value = -1;
  EXPECT_TRUE(MatchesMaskItems(u"a", u"", nullptr, Value, true));
  EXPECT_FALSE(MatchesMaskItems(u"a", u"", &Items, Value, false));
  Add(u"*.tmp", 3);
  Add(u"cache/old", 5);
  Add(u"*", 7);
  EXPECT_TRUE(MatchesMaskItems(u"A.TMP", u"x/a.tmp", &Items, Value, false));
  EXPECT_EQ(Value, 3);
  EXPECT_TRUE(MatchesMaskItems(u"f", u"cache/old/f", &Items, Value, false));
  EXPECT_EQ(Value, 5);
  EXPECT_TRUE(MatchesMaskItems(u"f", u"cache/older/f", &Items, Value, false));
  EXPECT_EQ(Value, 7);
  Items.pop_back();
  EXPECT_FALSE(MatchesMaskItems(u"f", u"cache/older/f", &Items, Value, true));
  EXPECT_EQ(Value, 0);
}

// The compiled matcher answers as the list tested item by item: the first
// matching mask in list order decides the value, whatever kind finds it.
TEST(MaskMatcher, AnswersAsTheListInOrder) {
  TMaskList Items;
  const auto Add = [&](const std::u16string& Text, uint8_t Tag) {
    TMaskListItem Item;
    Item.Text = Text;
    Item.Mask = std::make_unique<TMaskObject>(Text);
    Item.Mask->OwnerTag = Tag;
    Items.push_back(std::move(Item));
  };
  Add(u"a?c.txt", 1);      // general, before the suffix that also takes it
  Add(u"*.TXT", 2);        // suffix, any case
  Add(u"Thumbs.db", 3);    // whole name
  Add(u"~$*", 4);          // prefix
  Add(u"*.tar.gz", 5);
  Add(u"*.gz", 6);         // a shorter suffix after a longer one
  Add(u"[ab]x.doc", 7);    // a set mask
  Add(u"cache/old", 8);    // a path mask
  Add(u"*.\u00e4bc", 9);  // outside ASCII: tested in order
  Add(u"*.txt", 10);       // the same suffix again: never the first
  Add(u"x*y", 11);
  Add(u"*", 12);
  const TMaskMatcher Matcher(Items);
  ASSERT_TRUE(Matcher.MadeFrom(&Items));
  for (const std::u16string Name :
       {u"abc.txt", u"ABC.TXT", u"zzz.txt", u"thumbs.DB", u"thumbs.db2", u"~$doc.docx", u"~x", u"a.tar.gz",
        u"a.gz", u"ax.doc", u"[ab]x.doc", u"f", u"xay", u"xy", u"x", u"", u"n\u00e4me.txt", u"q.\u00c4BC",
        u"Q.\u00e4bc", u".txt", u"txt"}) {
    for (const std::u16string& Path : {std::u16string(), u"cache/old/" + Name, u"other/" + Name}) {
      SCOPED_TRACE(WideToUtf8(Name) + " in " + WideToUtf8(Path));
      int32_t Want = -1, Got = -2;
      const bool WantHit = MatchesMaskItems(Name, Path, &Items, Want, false);
      EXPECT_EQ(Matcher.Matches(Name, Path, Got, false), WantHit);
      EXPECT_EQ(Got, Want);
    }
  }
  // Without the catch-all, names no mask takes; an empty list gives Default.
  Items.pop_back();
  EXPECT_FALSE(Matcher.MadeFrom(&Items)) << "a changed list is not the one compiled";
  const TMaskMatcher Fewer(Items);
  int32_t Value = -1;
  EXPECT_FALSE(Fewer.Matches(u"plain", u"", Value, false));
  EXPECT_EQ(Value, 0);
  const TMaskList None;
  EXPECT_TRUE(TMaskMatcher(None).Matches(u"plain", u"", Value, true));
}

// The look-ups are skipped for names whose last or first character no
// suffix or prefix has, and a general mask for names that lack one of its
// literals: every name any mask takes is still taken by the same mask, also
// with letters of another case in the name or the mask.
TEST(MaskMatcher, SkipsOnlyNamesNoMaskTakes) {
  TMaskList Items;
  for (const std::u16string Text :
       {u"*.xlk", u"~*", u"*.~*", u"*.LCK", u"*.$$$", u"atmp????", u"$Recycle.bi*", u"*.$?$.*", u"*.$??$.*",
        u"*.partial", u"?X*", u"DATA-??.*", u"*e"}) {
    TMaskListItem Item;
    Item.Text = Text;
    Item.Mask = std::make_unique<TMaskObject>(Text);
    Items.push_back(std::move(Item));
  }
  const TMaskMatcher Matcher(Items);
  size_t Taken = 0;
  for (const std::u16string Name :
       {u"ATMP1234", u"atmp123", u"pmta1234", u"a.~b", u"a~.b", u"A.$X$.B", u"a.$xy$.b", u"a.$x.$b", u"x.$$$",
        u"x.$$", u"~lock", u"lock~", u"$RECYCLE.BIN", u"$recycle", u"file.lck", u"a.PARTIAL", u"b.partia",
        u"ax1", u"AX", u"xa", u"data-01.txt", u"Data-1.txt", u"name", u"NAME", u"", u"$", u"~", u".", u"e"}) {
    SCOPED_TRACE(WideToUtf8(Name));
    int32_t Want = -1, Got = -2;
    const bool WantHit = MatchesMaskItems(Name, u"", &Items, Want, false);
    EXPECT_EQ(Matcher.Matches(Name, u"", Got, false), WantHit);
    EXPECT_EQ(Got, Want);
    Taken += WantHit ? 1 : 0;
  }
  EXPECT_EQ(Taken, 17u) << "the names above are meant to hit and miss in about equal numbers";

  // A list that starts with a catch-all: its tag for every name and path.
  TMaskList All;
  for (const std::u16string Text : {u"**", u"*.txt"}) {
    TMaskListItem Item;
    Item.Text = Text;
    Item.Mask = std::make_unique<TMaskObject>(Text);
    Item.Mask->OwnerTag = static_cast<uint8_t>(All.size() + 1);
    All.push_back(std::move(Item));
  }
  const TMaskMatcher First(All);
  for (const std::u16string Name : {u"a.txt", u"", u"n\u00e4me", u"x"}) {
    for (const std::u16string& Path : {std::u16string(), u"dir/" + Name}) {
      SCOPED_TRACE(WideToUtf8(Name) + " in " + WideToUtf8(Path));
      int32_t Want = -1, Got = -2;
      const bool WantHit = MatchesMaskItems(Name, Path, &All, Want, false);
      EXPECT_EQ(First.Matches(Name, Path, Got, false), WantHit);
      EXPECT_EQ(Got, Want);
      EXPECT_EQ(Got, 1);
    }
  }
}

TEST(SmallServices, MarkersAndPredicates) {
  for (double D : {500000.0, 500001.0, 500002.0, 500003.0}) EXPECT_TRUE(IsSpecialNextRunTime(D)) << D;
  EXPECT_FALSE(IsSpecialNextRunTime(500004.0));
  EXPECT_FALSE(IsSpecialNextRunTime(40000.5));
  EXPECT_TRUE(IsAvailabilityOrMonitoringTime(500001.0));
  EXPECT_FALSE(IsAvailabilityOrMonitoringTime(500002.0));
  EXPECT_TRUE(NeedsURLEncoding("a b"));
  EXPECT_TRUE(NeedsURLEncoding("a#b"));
  EXPECT_TRUE(NeedsURLEncoding("<"));
  EXPECT_FALSE(NeedsURLEncoding("a%20b/c?d"));
  testsupport::ScopedTempDir Temp;
  EXPECT_TRUE(LocalFolderExists(Utf8ToWide(Temp.Path())));
  EXPECT_FALSE(LocalFolderExists(Utf8ToWide(Temp.Sub("missing"))));
}
