// The wide string list: UTF-8 items, wide accessors, comma text and the
// change hook.
#include <gtest/gtest.h>

#include "foundation/ElUnicodeStrings.h"

// Checks a string list that stores its items as UTF-8 and also takes and returns them as UTF-16.
// Strings shows the stored bytes, Get and IndexOf work on the wide form, and the later tests take
// whole lists through comma text and count the runs of the change hook.
TEST(TElWideStrings, ItemsAreUtf8AndReadBackWide) {
  TElWideStrings L;
  const WideString Text = u"Preis 5\u20AC \u65E5\u672C \U0001F600";
  EXPECT_EQ(L.Add(Text), 0);
  EXPECT_EQ(L.Strings(0), WideToUtf8(Text));
  EXPECT_EQ(L.Strings(0), "Preis 5\xE2\x82\xAC \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80");
  EXPECT_EQ(L.Get(0), Text);
  L.Insert(0, u"\u00E4");
  L.Put(1, u"x");
  EXPECT_EQ(L.Get(0), u"\u00E4");
  EXPECT_EQ(L.Get(1), u"x");
  EXPECT_EQ(L.IndexOf(u"x"), 1);
  EXPECT_EQ(L.IndexOf(u"missing"), -1);
  EXPECT_THROW(L.Get(2), std::out_of_range);

  TElWideStrings Empty;
  EXPECT_EQ(Empty.GetTextStr(), u"");
  // CR LF and a lone LF both end a line on input, while output puts one LF after each item, the
  // last one included.
  L.SetTextStr(u"a\r\nb\nc");
  EXPECT_EQ(L.Count(), 3);
  EXPECT_EQ(L.GetTextStr(), u"a\nb\nc\n");

  TElWideStrings Sorted;
  Sorted.SetSorted(true);
  Sorted.Add(u"b");
  Sorted.Add(u"A");
  int32_t Index = -1;
  EXPECT_TRUE(Sorted.Find(u"a", Index));  // the base list ignores ASCII case
  EXPECT_EQ(Index, 0);
}

TEST(TElWideStrings, CommaText) {
  struct Case {
    std::string Text;
    std::vector<std::string> Items;
  };
  // A trailing comma adds an empty item and a quoted empty pair is one empty item, but empty text
  // gives none. A zero byte ends the scan, so the last case keeps only its first letter.
  for (const Case& C : std::vector<Case>{
           {"a,b,c", {"a", "b", "c"}},
           {"\"x, y\",z", {"x, y", "z"}},
           {"  a b ,c", {"a", "b", "c"}},  // an unquoted blank ends an item
           {"\"say \"\"hi\"\"\"", {"say \"hi\""}},
           {"a,", {"a", ""}},
           {"a,,b", {"a", "", "b"}},
           {"\"\"", {""}},
           {"", {}},
           {"\"open", {"open"}},
           {std::string("a\0,b", 4), {"a"}},
       }) {
    SCOPED_TRACE(C.Text);
    TElWideStrings L;
    L.SetCommaText(C.Text);
    ASSERT_EQ(L.Count(), static_cast<int32_t>(C.Items.size()));
    for (size_t I = 0; I < C.Items.size(); ++I) EXPECT_EQ(L.Strings(static_cast<int32_t>(I)), C.Items[I]);
  }
  TElWideStrings L;
  L.SetCommaText(u"\"Gr\u00FC\u00DFe, Welt\",\u20AC");
  ASSERT_EQ(L.Count(), 2);
  EXPECT_EQ(L.Get(0), u"Gr\u00FC\u00DFe, Welt");
  EXPECT_EQ(L.GetCommaText(), u"\"Gr\u00FC\u00DFe, Welt\",\u20AC");
  L.Clear();
  L.Add(std::string());
  // A single empty item has to be written as a quoted pair, because empty text would read back as
  // no items.
  EXPECT_EQ(L.CommaText(), "\"\"");
  L.Add("q\"t");
  L.Add("tab\there");
  EXPECT_EQ(L.CommaText(), ",\"q\"\"t\",\"tab\there\"");
  TElWideStrings Back;
  Back.SetCommaText(L.CommaText());
  EXPECT_EQ(Back.Text(), L.Text());
}

TEST(TElWideStrings, ChangeHookRunsOncePerCommaText) {
  TElWideStrings L;
  int Changes = 0;
  L.OnChange = [&] { ++Changes; };
  L.SetCommaText("a,b,c,d");
  EXPECT_EQ(Changes, 1);
  L.Add(u"e");
  EXPECT_EQ(Changes, 2);
  // Edits inside the update block are held back and reported once at its end, so the count goes
  // from 2 to 3 for two edits.
  L.BeginUpdate();
  L.Add(u"f");
  L.Delete(0);
  EXPECT_EQ(Changes, 2);
  L.EndUpdate();
  EXPECT_EQ(Changes, 3);
}
