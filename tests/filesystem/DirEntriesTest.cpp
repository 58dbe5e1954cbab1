// Directory entries: life cycle, the decoding sequence, one-shot questions
// about stored paths, name-prefix rules and the sort order of listings.
#include <gtest/gtest.h>

#include <algorithm>

#include "filesystem/SyncFileStuff_direntries.h"
#include "filesystem/SyncFileStuff_services.h"
#include "filesystem/SyncFileStuff_storednames.h"
#include "filesystem/SysUtilsW.h"
#include "foundation/NxFormatSettings.h"
#include "foundation/NxUtils_filetimes.h"
#include "platform/WideString.h"

namespace {

std::string U8(const std::u16string& S) { return WideToUtf8(S); }

int64_t UtcTime(int H, int M, int S) {
  return DateTimeToFileTimeRaw(EncodeDate(2011, 5, 1) + EncodeTime(H, M, S, 0));
}

struct Counted : TDirTypeAttachment {
  explicit Counted(int& Alive) : Alive_(Alive) { ++Alive_; }
  ~Counted() override { --Alive_; }
  int& Alive_;
};

}  // namespace

TEST(DirType, LifeCycle) {
  int Alive = 0;
  {
    DirType E;
    EXPECT_EQ(E.Size, 1000);
    EXPECT_EQ(E.ListedSize, -1);
    EXPECT_EQ(E.ModificationTime, 0);
    EXPECT_EQ(E.NodeValue, 0u);
    E.Name = u"a.txt";
    E.StoredName = u"a.s5.zip";
    E.Size = 5;
    E.ListedSize = 9;
    E.ModificationTime = 123;
    E.NameFlags = 16;
    E.NameFlags2 = 512;
    E.ChainId = 1, E.ChainSequence = 2, E.ChainOther = 3, E.ChainKind = 4, E.PartNumber = 5, E.SplitZipParts = 6;
    E.IsSymLink = true;
    E.ResourceForkSize = 77;
    E.Attributes = faArchive;
    E.MD5 = {1, 2, 3};
    E.Attachment = std::make_unique<Counted>(Alive);
    E.NodeValue = 42;

    DirType Copy;
    Copy.NodeValue = 7;
    DirType::Assign(Copy, E);
    EXPECT_EQ(U8(Copy.Name), "a.txt");
    EXPECT_EQ(U8(Copy.StoredName), "a.s5.zip");
    EXPECT_EQ(Copy.Size, 5);
    EXPECT_EQ(Copy.ChainKind, 4);
    EXPECT_EQ(Copy.ResourceForkSize, 77);
    EXPECT_EQ(Copy.MD5, E.MD5);
    EXPECT_EQ(Copy.Attachment, nullptr);  // never shared
    EXPECT_EQ(Copy.NodeValue, 7u);        // not copied

    E.Clear();
    EXPECT_TRUE(E.StoredName.empty());
    EXPECT_EQ(E.Size, 1000);
    EXPECT_EQ(E.ListedSize, -1);
    EXPECT_EQ(E.NameFlags | E.NameFlags2, 0u);
    EXPECT_EQ(E.ChainId | E.ChainSequence | E.ChainOther | E.ChainKind | E.PartNumber | E.SplitZipParts, 0);
    EXPECT_FALSE(E.IsSymLink);
    EXPECT_EQ(E.ResourceForkSize, 0);
    // What the filler overwrites stays.
    EXPECT_EQ(U8(E.Name), "a.txt");
    EXPECT_EQ(E.ModificationTime, 123);
    EXPECT_EQ(E.Attributes, faArchive);
    EXPECT_EQ(Alive, 1);
  }
  EXPECT_EQ(Alive, 0);  // the entry freed its attachment
}

TEST(DirType, ReadPropertiesSwitches) {
  SetNameTagSettings(TNameTagSettings{});
  bool Small = true;
  DirType E;
  // A plain name with DecodeAll off: nothing found, nothing changed.
  EXPECT_FALSE(E.InitForPath(u"report.d20110501-u123456.pdf", Small, false, false, false));
  EXPECT_FALSE(Small);
  EXPECT_EQ(U8(E.Name), "report.d20110501-u123456.pdf");
  EXPECT_EQ(E.Size, 1000);
  EXPECT_EQ(static_cast<uint64_t>(E.ModificationTime) >> 32, 0u);
  EXPECT_EQ(U8(E.StoredName), "report.d20110501-u123456.pdf");

  // With DecodeAll off, a partial name starts the decoding and its inner
  // time tag comes off too.
  DirType P;
  EXPECT_TRUE(P.InitForPath(u"data.txt.d20110501-u123456.s1234.incomplete", Small, false, false, false));
  EXPECT_EQ(U8(P.Name), "data.txt");
  EXPECT_EQ(P.PartialSize, 1234);
  EXPECT_EQ(P.ModificationTime, UtcTime(12, 34, 56));
  EXPECT_EQ(P.NameFlags2, kNameFlag2PartialPlain);
  EXPECT_EQ(P.NameFlags, kNameFlagTimeTagPlain | kNameFlagUTCPlain);

  // The time tag found first is the outermost one.
  DirType T;
  EXPECT_TRUE(T.InitForPath(u"data.txt.s5.2crypt.d20110501-u123456", Small, false, true, false));
  EXPECT_EQ(U8(T.Name), "data.txt");
  EXPECT_NE(T.NameFlags2 & kNameFlag2TimeTagOutermost, 0u);
  EXPECT_EQ(T.NameFlags & kNameFlagEncryptionMask, 2u << 8);
  DirType Inner;
  EXPECT_TRUE(Inner.InitForPath(u"data.d20110501-u123456.txt.2crypt", Small, false, true, false));
  EXPECT_EQ(U8(Inner.Name), "data.txt");
  EXPECT_EQ(Inner.NameFlags2 & kNameFlag2TimeTagOutermost, 0u);

  // A version suffix is read only when asked for, in the form asked for.
  DirType V;
  EXPECT_FALSE(V.InitForPath(u"data.txt;3", Small, false, false, true));
  EXPECT_TRUE(V.InitForPath(u"data.txt;3", Small, true, false, true));
  EXPECT_EQ(U8(V.Name), "data.txt");

  // Decoding again starts from the decoded name; StoredName keeps the listed one.
  DirType Twice;
  Twice.Name = u"a.txt.s5.zip";
  EXPECT_TRUE(Twice.Refresh(false, true, false, false));
  EXPECT_FALSE(Twice.Refresh(false, true, false, false));
  EXPECT_EQ(U8(Twice.Name), "a.txt");
  EXPECT_EQ(U8(Twice.StoredName), "a.txt.s5.zip");
  EXPECT_EQ(Twice.Size, 5);
}

TEST(DirType, SmallSplitPartsAreReported) {
  DirType E;
  E.Name = u"data.txt.s9000.z02";
  E.Size = 20;
  bool Small = false;
  EXPECT_TRUE(E.ReadProperties(Small, false, true, false, true));
  EXPECT_TRUE(Small);
  E.Clear();
  E.Name = u"data.txt.s9000.z02";
  E.Size = 33;
  EXPECT_TRUE(E.ReadProperties(Small, false, true, false, true));
  EXPECT_FALSE(Small);
  EXPECT_EQ(E.Size, 9000);
  EXPECT_EQ(E.PartNumber, 2);
}

TEST(DirType, OneShotQuestions) {
  SetNameTagSettings(TNameTagSettings{});
  EXPECT_EQ(U8(DirType::GetFileNameAfterRefresh(u"x/a.txt.s5.zip;2", true, true, false)), "x/a.txt");
  int64_t Time = 99;
  EXPECT_EQ(U8(DirType::GetFileNameAndTimeAfterRefresh(u"a.d20110501-u010203.txt", Time, false, true, false)),
            "a.txt");
  EXPECT_EQ(Time, UtcTime(1, 2, 3));
  EXPECT_TRUE(NameHasTimeStamp(u"a.d20110501-u010203.txt"));
  EXPECT_FALSE(NameHasTimeStamp(u"a.txt"));

  bool Same = true, KindMinusOne = true;
  EXPECT_EQ(DescribeStoredFileName(u"plain.txt", 0, 1000, Same, false, true, false, KindMinusOne), "plain.txt");
  EXPECT_FALSE(KindMinusOne);
  // A decoded size of exactly 1000 bytes is not shown.
  EXPECT_EQ(DescribeStoredFileName(u"plain.txt.s1000.zip", 0, 1000, Same, false, true, false, KindMinusOne),
            "plain.txt");
  const std::string Text = DescribeStoredFileName(u"a.d20110501-u010203.txt.i1.n0.k-1.s512.zip;4",
                                                  UtcTime(1, 2, 3), 512, Same, true, true, false, KindMinusOne);
  EXPECT_EQ(Text, "a.txt - " + FileTimeToText(UtcTime(1, 2, 3), true, false) + " - Size: 512 Bytes;4");
  EXPECT_TRUE(Same);
  EXPECT_TRUE(KindMinusOne);
  DescribeStoredFileName(u"a.d20110501-u010203.txt.s512.zip", UtcTime(1, 2, 5), 512, Same, false, true, false,
                         KindMinusOne);
  EXPECT_FALSE(Same);

  EXPECT_TRUE(FilesHaveSameContentInfo(u"a.d20110501-u010203.txt.s512.zip", u"b.d20110501-u010203.txt", 512));
  EXPECT_FALSE(FilesHaveSameContentInfo(u"a.d20110501-u010203.txt.s512.zip", u"b.d20110501-u010203.txt", 513));
  EXPECT_FALSE(FilesHaveSameContentInfo(u"a.d20110501-u010203.txt.s512.zip", u"b.d20110501-u010303.txt", 512));
}

TEST(ReplaceNamePrefix, Rules) {
  struct Case {
    std::u16string Path, Rule;
    bool Reverse;
    std::u16string Want;
    bool Changed;
  };
  for (const Case& C : std::vector<Case>{
           {u"ABCdef.txt", u"abc=x", false, u"xdef.txt", true},
           {u"ABCdef.txt", u"x=abc", true, u"xdef.txt", true},
           {u"/data/abc.d/ABCdef.txt", u"abc=x", false, u"/data/abc.d/xdef.txt", true},
           {u"FTP://host/abc/abcz", u"abc=", false, u"FTP://host/abc/z", true},
           {u"ABCdef.txt", u"=abc", false, u"ABCdef.txt", false},
           {u"ABCdef.txt", u"abc", false, u"ABCdef.txt", false},
           {u"ab", u"abc=x", false, u"ab", false},
           {u"defABC.txt", u"abc=x", false, u"defABC.txt", false},
       }) {
    SCOPED_TRACE(U8(C.Path + u" " + C.Rule));
    WideString Path = C.Path;
    EXPECT_EQ(ReplaceNamePrefix(Path, C.Rule, C.Reverse), C.Changed);
    EXPECT_EQ(U8(Path), U8(C.Want));
  }
}

TEST(DirType, NamePrefixRuleSkipsFolders) {
  DirType File, Folder;
  File.Name = u"tmp_a.txt";
  Folder.Name = u"tmp_b";
  Folder.Attributes = faDirectory;
  EXPECT_TRUE(File.ApplyNamePrefixRule(u"tmp_=", true));
  EXPECT_EQ(U8(File.Name), "a.txt");
  EXPECT_EQ(File.NameFlags2, kNameFlag2PrefixRuleFlag);
  EXPECT_FALSE(Folder.ApplyNamePrefixRule(u"tmp_=", false));
  EXPECT_EQ(U8(Folder.Name), "tmp_b");
  EXPECT_EQ(Folder.NameFlags2, 0u);
  DirType Same;
  Same.Name = u"abc";
  EXPECT_FALSE(Same.ApplyNamePrefixRule(u"ABC=abc", false));  // replaced by itself: no change
  EXPECT_EQ(Same.NameFlags2, 0u);
  DirType Plain;
  Plain.Name = u"tmp_c";
  EXPECT_TRUE(Plain.ApplyNamePrefixRule(u"tmp_=", false));
  EXPECT_EQ(Plain.NameFlags2, kNameFlag2PrefixRule);
}

TEST(CompareDirTypeNames, CaseKeepsNamesApart) {
  EXPECT_LT(CompareDirTypeNames(u"a.txt", u"B.txt"), 0);  // case ignored first
  EXPECT_GT(CompareDirTypeNames(u"b", u"A"), 0);
  EXPECT_LT(CompareDirTypeNames(u"abc", u"ABCD"), 0);     // a prefix first
  EXPECT_EQ(CompareDirTypeNames(u"a.txt", u"a.txt"), 0);
  // Names equal but for case never compare equal: by code, upper case first.
  EXPECT_LT(CompareDirTypeNames(u"A.txt", u"a.txt"), 0);
  EXPECT_GT(CompareDirTypeNames(u"a.txt", u"A.txt"), 0);
  EXPECT_NE(CompareDirTypeNames(u"\u00e9", u"\u00c9"), 0);

  std::vector<std::u16string> Names = {u"b", u"a.txt", u"B", u"A.txt", u"a", u"ab", u"A"};
  std::vector<DirType> Entries(Names.size());
  for (size_t I = 0; I < Names.size(); ++I) Entries[I].Name = Names[I];
  std::sort(Entries.begin(), Entries.end(),
            [](const DirType& X, const DirType& Y) { return CompareDirTypeNames(X, Y) < 0; });
  std::string Order;
  for (const DirType& E : Entries) Order += U8(E.Name) + " ";
  EXPECT_EQ(Order, "A a A.txt a.txt ab B b ");
  // A lookup in the sorted list finds exactly the name asked for.
  DirType Key;
  Key.Name = u"a.txt";
  const auto It = std::lower_bound(Entries.begin(), Entries.end(), Key, [](const DirType& X, const DirType& Y) {
    return CompareDirTypeNames(X, Y) < 0;
  });
  ASSERT_NE(It, Entries.end());
  EXPECT_EQ(U8(It->Name), "a.txt");
}
