// The typed operations of the settings-store interface over a minimal store,
// and the string lists and hash of the same unit.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/NxExceptionReport.h"
#include "foundation/NxGlobal.h"
#include "foundation/NxIniFiles.h"

namespace {

// Keeps sections and keys in insertion order; look-ups ignore ASCII case as
// the real stores do.
class MapStore : public TNxCustomINIFile {
 public:
  MapStore() : TNxCustomINIFile(u"set?.i?i") {}
  std::string ReadString(const std::string& S, const std::string& K,
                         const std::string& Def) override {
    // A missing section and a missing key both give Def. The index is checked first because Values
    // answers an empty string for a stored "K=", which must not be taken for an absent key.
    const TStringList* L = Find(S);
    if (!L || L->IndexOfName(K) < 0) return Def;
    return L->Values(K);
  }
  void WriteString(const std::string& S, const std::string& K, const std::string& V) override {
    TStringList* L = Find(S);
    if (!L) {
      Names.Add(S);
      // Growing the vector may move its lists, so a pointer taken from Find before this is stale;
      // L is taken afresh from the back.
      Lines.emplace_back();
      L = &Lines.back();
    }
    const int32_t I = L->IndexOfName(K);
    // Add appends, so the old line has to go first or the key would be held twice. A rewritten key
    // therefore moves to the end of its section.
    if (I >= 0) L->Delete(I);
    L->Add(K + "=" + V);
  }
  void ReadSection(const std::string& S, TStringList& Out) override {
    Out.Clear();
    if (const TStringList* L = Find(S))
      for (int32_t I = 0; I < L->Count(); ++I) Out.Add(L->Names(I));
  }
  void ReadSections(TStringList& Out) override { Out.Assign(Names); }
  void ReadSectionValues(const std::string& S, TStringList& Out) override {
    Out.Clear();
    if (const TStringList* L = Find(S)) Out.Assign(*L);
  }
  void EraseSection(const std::string&) override {}
  void DeleteKey(const std::string&, const std::string&) override {}
  void UpdateFile() override {}
  // WriteString creates a section only together with a key, so this is the way to get one with no
  // lines.
  void AddEmptySection(const std::string& S) {
    Names.Add(S);
    Lines.emplace_back();
  }

 private:
  // The index in Names is also the index in Lines. Both grow together, and Names must stay
  // unsorted, or a section would be paired with another one's lines. The pointer holds until the
  // next section is added.
  TStringList* Find(const std::string& S) {
    const int32_t I = Names.IndexOf(S);
    return I < 0 ? nullptr : &Lines[static_cast<size_t>(I)];
  }
  TStringList Names;
  std::vector<TStringList> Lines;
};

}  // namespace

TEST(SettingsStore, FileNameQuestionMarksBecomeX) {
  MapStore Store;
  EXPECT_EQ(Store.FileName(), u"setx.ixi");
}

TEST(SettingsStore, ReadIntegerAndBool) {
  MapStore Store;
  struct Case {
    std::string Text;
    int32_t Want;
  };
  // The default -7 marks text that was refused. A leading blank is accepted, but trailing letters
  // refuse the whole value. Decimal text must fit 32 signed bits, so 2147483648 fails, while hex
  // may fill all 32 bits: 0xFFFFFFFF becomes -1, and a 33rd bit fails.
  for (const Case& C : std::vector<Case>{{"0x1F", 31},
                                         {"0X1f", 31},
                                         {"0x", -7},
                                         {"12abc", -7},
                                         {"", -7},
                                         {" 42", 42},
                                         {"-12", -12},
                                         {"2147483647", 2147483647},
                                         {"2147483648", -7},
                                         {"0xFFFFFFFF", -1},
                                         {"0x1FFFFFFFF", -7}}) {
    SCOPED_TRACE(C.Text);
    Store.WriteString("Main", "N", C.Text);
    EXPECT_EQ(Store.ReadInteger("Main", "N", -7), C.Want);
  }
  Store.WriteInteger("Main", "B", 2);
  EXPECT_TRUE(Store.ReadBool("Main", "B", false));
  Store.WriteBool("Main", "B", false);
  EXPECT_EQ(Store.ReadString("Main", "B", ""), "0");
  EXPECT_FALSE(Store.ReadBool("Main", "B", true));
  // Both defaults are tried, so a fixed answer for an absent key cannot pass.
  EXPECT_TRUE(Store.ReadBool("Main", "Absent", true));
  EXPECT_FALSE(Store.ReadBool("Main", "Absent", false));
}

TEST(SettingsStore, BinaryStreams) {
  MapStore Store;
  std::istringstream In(std::string("\x55\x0a\xff", 3));
  In.get();  // only the bytes from the read position on are written
  Store.WriteBinaryStream("Bin", "V", In);
  EXPECT_EQ(Store.ReadString("Bin", "V", ""), "0AFF");

  // Lower-case digits are read as well, though writing gives upper case. The result counts bytes,
  // not digits: four digits give 2.
  Store.WriteString("Bin", "V", "0aff");
  std::stringstream Out;
  EXPECT_EQ(Store.ReadBinaryStream("Bin", "V", Out), 2);
  EXPECT_EQ(Out.str(), std::string("\x0a\xff", 2));

  // Three digits hold one whole byte; the lone last digit is dropped without an error.
  Store.WriteString("Bin", "Odd", "0a5");
  std::stringstream Odd;
  EXPECT_EQ(Store.ReadBinaryStream("Bin", "Odd", Odd), 1);
  EXPECT_EQ(Odd.str(), "\x0a");

  std::stringstream Untouched("keep");
  EXPECT_EQ(Store.ReadBinaryStream("Bin", "Absent", Untouched), 0);
  EXPECT_EQ(Untouched.str(), "keep");

  Store.WriteString("Bin", "Bad", "0g");
  std::stringstream Bad;
  EXPECT_THROW(Store.ReadBinaryStream("Bin", "Bad", Bad), SoftException);

  // An empty stream still stores the key. The default "x" would show up if the key were missing,
  // so "" proves an empty value is there.
  std::istringstream Empty("");
  Store.WriteBinaryStream("Bin", "E", Empty);
  EXPECT_TRUE(Store.ValueExists("Bin", "E"));
  EXPECT_EQ(Store.ReadString("Bin", "E", "x"), "");
}

TEST(SettingsStore, DatesTimesAndFloatsRoundTrip) {
  MapStore Store;
  // Whole days count from 1899-12-30 and the fraction is the time of day: 13:05:09 is 47109
  // seconds, and 47109 / 86400 is about 0.545243.
  const TDateTime When = 45413.0 + (13 * 3600 + 5 * 60 + 9) / 86400.0;  // 2024-05-01 13:05:09
  Store.WriteDateTime("T", "DT", When);
  EXPECT_EQ(Store.ReadString("T", "DT", ""), "2024-05-01 13:05:09");
  // The fraction has no exact binary form, so a tolerance is needed; 1e-9 of a day is under 0.1
  // milliseconds. Whole dates below are compared exactly.
  EXPECT_NEAR(Store.ReadDateTime("T", "DT", 0), When, 1e-9);
  Store.WriteDate("T", "D", When);
  EXPECT_EQ(Store.ReadString("T", "D", ""), "2024-05-01");
  EXPECT_EQ(Store.ReadDate("T", "D", 0), 45413.0);
  Store.WriteTime("T", "Tm", When);
  EXPECT_EQ(Store.ReadString("T", "Tm", ""), "13:05:09");
  EXPECT_NEAR(Store.ReadTime("T", "Tm", 0), When - 45413.0, 1e-9);
  Store.WriteDate("T", "Epoch", 0);
  EXPECT_EQ(Store.ReadString("T", "Epoch", ""), "1899-12-30");

  // The comparison is exact, so the stored text must carry enough digits to give back the very
  // same double.
  Store.WriteFloat("T", "F", 0.1);
  EXPECT_EQ(Store.ReadFloat("T", "F", 7), 0.1);
  Store.WriteFloat("T", "F", -2.5e300);
  EXPECT_EQ(Store.ReadFloat("T", "F", 7), -2.5e300);

  // Each text must fail in all four readers. "2024-02-30" has the right shape but names no real
  // day, "13:61" has too many minutes, and "1.5.2024" is no number either.
  for (const char* Bad : {"2024-02-30", "x", "13:61", "1.5.2024", ""}) {
    SCOPED_TRACE(Bad);
    Store.WriteString("T", "Bad", Bad);
    EXPECT_EQ(Store.ReadDate("T", "Bad", -1), -1);
    EXPECT_EQ(Store.ReadDateTime("T", "Bad", -1), -1);
    EXPECT_EQ(Store.ReadTime("T", "Bad", -1), -1);
    EXPECT_EQ(Store.ReadFloat("T", "Bad", -1), -1);
  }
}

TEST(SettingsStore, SectionQueries) {
  MapStore Store;
  Store.WriteString("OPT_Daily", "a", "1");
  Store.WriteString("options", "a", "1");
  Store.WriteString("opt_", "a", "1");
  Store.AddEmptySection("Empty");
  TStringList Names;
  // The prefix ignores case and may be the whole name, so "opt_" itself matches. "options" does
  // not, as it lacks the underscore.
  Store.ReadSectionsWithPrefix("opt_", Names);
  ASSERT_EQ(Names.Count(), 2);
  EXPECT_EQ(Names.Strings(0), "OPT_Daily");
  EXPECT_EQ(Names.Strings(1), "opt_");

  EXPECT_TRUE(Store.SectionExists("opt_daily"));
  // A section without keys does not count as existing, although ReadSections lists it.
  EXPECT_FALSE(Store.SectionExists("Empty"));
  EXPECT_FALSE(Store.SectionExists("Nowhere"));
  EXPECT_TRUE(Store.ValueExists("OPT_DAILY", "A"));
  EXPECT_FALSE(Store.ValueExists("OPT_DAILY", "b"));
  EXPECT_EQ(Store.MaxValueLength(), 10000);
}

TEST(StringLists, SortedDuplicatesAndText) {
  TStringList L;
  L.SetSorted(true);
  L.Add("b");
  L.Add("A");
  EXPECT_EQ(L.Add("a"), 0);  // ignored duplicate: the index of the one there
  EXPECT_EQ(L.Count(), 2);
  EXPECT_EQ(L.IndexOf("B"), 1);
  L.SetDuplicates(TStringList::TDuplicates::dupError);
  try {
    L.Add("B");
    FAIL() << "a duplicate was accepted";
  } catch (const std::invalid_argument& E) {
    EXPECT_NE(std::string(E.what()).find("duplicates"), std::string::npos);
  }
  // "A", "b" is in order under both rules, so the switch moves nothing. By character code "B" then
  // falls between them.
  L.SetCaseSensitive(true);
  L.SetDuplicates(TStringList::TDuplicates::dupAccept);
  L.Add("B");
  EXPECT_EQ(L.Text(), "A\nB\nb\n");

  TStringList T;
  // "\r\n", "\r" and "\n" each end one line, and the final one starts no fourth line.
  T.SetText("x=1\r\ny\rz=\n");
  ASSERT_EQ(T.Count(), 3);
  EXPECT_EQ(T.Names(0), "x");
  EXPECT_EQ(T.Names(1), "");
  EXPECT_EQ(T.Values("Z"), "");
  // An empty value alone could also mean a missing name; the index shows that "z=" is really
  // there.
  EXPECT_EQ(T.IndexOfName("z"), 2);
  EXPECT_EQ(T.Values("X"), "1");
  EXPECT_THROW(T.Strings(3), std::out_of_range);
}

TEST(StringLists, TakeAllFromMovesEveryLineInOrder) {
  // A list that counts its changes, as the hashed list follows them.
  struct Counting : TStringList {
    int Changes = 0;
    void Changed() override { ++Changes; }
  };
  struct Case {
    const char* Name;
    std::vector<std::string> Before;  // the target's lines
    bool Sorted;
    std::string Text;  // the target's text afterwards
  };
  const Case Cases[] = {
      {"into an empty list", {}, false, "c\na\nb\n"},
      {"after lines there", {"z", "y"}, false, "z\ny\nc\na\nb\n"},
      {"into a sorted list", {"b"}, true, "a\nb\nc\n"},  // the duplicate "b" is ignored
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    Counting Target, Source;
    for (const std::string& S : C.Before) Target.Add(S);
    Target.SetSorted(C.Sorted);
    int Object = 0;
    Source.Add(std::string("c"));
    // The object must travel with its line, also when sorting puts "a" at another index.
    Source.AddObject("a", &Object);
    Source.Add("b");
    // Filling the lists has already raised the counters, so only growth from here on counts.
    const int TargetChanges = Target.Changes, SourceChanges = Source.Changes;
    Target.TakeAllFrom(Source);
    EXPECT_EQ(Target.Text(), C.Text);
    EXPECT_EQ(Target.Objects(Target.IndexOf("a")), &Object);
    EXPECT_EQ(Source.Count(), 0);
    EXPECT_GT(Target.Changes, TargetChanges);
    EXPECT_GT(Source.Changes, SourceChanges);
    // Nothing to take: nothing changes.
    const int After = Target.Changes;
    Target.TakeAllFrom(Source);
    // Taking from itself must not empty the list.
    Target.TakeAllFrom(Target);
    EXPECT_EQ(Target.Changes, After);
    EXPECT_EQ(Target.Text(), C.Text);
  }
  // A moved-in line goes where a sorted list keeps it.
  TStringList Sorted;
  Sorted.SetSorted(true);
  Sorted.Add("m");
  EXPECT_EQ(Sorted.Add(std::string("a")), 0);
  EXPECT_EQ(Sorted.Text(), "a\nm\n");
}

TEST(StringLists, HashedListFindsHighestIndexAndFollowsChanges) {
  TNxHashedStringList L;
  L.Add("a=1");
  L.Add("A=2");
  L.Add("plain");
  // Both "a=1" and "A=2" match by name; the later line wins. IndexOf compares whole lines, so a
  // bare "a" finds nothing.
  EXPECT_EQ(L.IndexOfName("a"), 1);
  EXPECT_EQ(L.IndexOf("PLAIN"), 2);
  EXPECT_EQ(L.IndexOf("a"), -1);
  L.Delete(1);
  // The lines are now "a=1" and "plain"; an index table left from before the deletion would still
  // answer 1.
  EXPECT_EQ(L.IndexOfName("a"), 0);
  L.Put(1, "b=3");
  EXPECT_EQ(L.IndexOfName("B"), 1);
  EXPECT_EQ(L.IndexOf("plain"), -1);
  L.SetCaseSensitive(true);
  // Changing the case rule must also reach look-ups of lines added earlier.
  EXPECT_EQ(L.IndexOfName("B"), -1);
  EXPECT_EQ(L.IndexOfName("b"), 1);
}

TEST(StringLists, StringHash) {
  TNxStringHash H(256);
  H.Add("key", 1);
  H.Add("key", 2);
  H.Add("Key", 3);
  EXPECT_EQ(H.ValueOf("key"), 2);
  EXPECT_TRUE(H.Modify("key", 5));
  EXPECT_EQ(H.ValueOf("key"), 5);
  // Remove takes away only the newest entry of the key, which uncovers the first one with value 1.
  H.Remove("key");
  EXPECT_EQ(H.ValueOf("key"), 1);
  EXPECT_FALSE(H.Modify("nope", 1));
  H.Clear();
  EXPECT_EQ(H.ValueOf("Key"), -1);
  // With a single bucket, look-ups must tell the keys apart by comparing them, not by bucket
  // alone.
  TNxStringHash One(1);  // every key in one bucket
  for (int I = 0; I < 50; ++I) One.Add(std::to_string(I), I);
  EXPECT_EQ(One.ValueOf("17"), 17);
}

TEST(DebugHooks, ClearThePendingIoResult) {
  TTextLog Closed;
  EXPECT_FALSE(Closed.WriteLn("x"));  // leaves an error pending
  DebugMessage("note", 0);
  EXPECT_EQ(IOResult(), 0);
  // The log was never opened, so the write fails again and sets a fresh error for the wide variant
  // to clear.
  EXPECT_FALSE(Closed.WriteLn("x"));
  DebugMessageW(u"note", 0);
  EXPECT_EQ(IOResult(), 0);
  EXPECT_FALSE(Closed.WriteLn("x"));
  EXPECT_NE(IOResult(), 0);  // the failure is seen when no hook ran
}
