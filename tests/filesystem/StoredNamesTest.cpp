// Stored file names: the encoder, the decoders on a directory entry, and the
// round trip of every tag combination.
#include <gtest/gtest.h>

#include <thread>

#include "filesystem/SyncFileStuff_direntries.h"
#include "filesystem/SyncFileStuff_filetimes.h"
#include "filesystem/SyncFileStuff_storednames.h"
#include "filesystem/SysUtilsW.h"
#include "foundation/NxFormatSettings.h"
#include "foundation/NxUtils_filetimes.h"
#include "platform/WideString.h"

namespace {

// The result is a day count with the time of day as its fraction; the last argument of EncodeTime
// is the milliseconds, so the value falls on a whole second, which is all a tag can hold.
TDateTime At(int Y, int Mo, int D, int H, int Mi, int S) { return EncodeDate(Y, Mo, D) + EncodeTime(H, Mi, S, 0); }

// 2011-05-01 12:34:56 as local time and as UTC.
int64_t LocalTime() { return DateTimeToUTCFileTime(At(2011, 5, 1, 12, 34, 56)); }
// Takes the same clock digits as LocalTime but without the zone conversion, so the two values
// differ by the zone offset of the machine that runs the test.
int64_t UtcTime() { return DateTimeToFileTimeRaw(At(2011, 5, 1, 12, 34, 56)); }

// A listed entry of Name with a listed size and time of its own.
DirType Listed(const std::u16string& Name, int64_t Size = 777) {
  // The defaults, 777 bytes and a 2020 time, differ from the tag values the tests use, so a field
  // that a decoder filled from the name can be told from one it left alone.
  DirType E;
  E.Name = Name;
  E.Size = Size;
  E.ModificationTime = DateTimeToFileTimeRaw(At(2020, 1, 2, 3, 4, 5));
  return E;
}

// Comparisons go through UTF-8 because GoogleTest prints a std::string as readable text when a
// check fails.
std::string U8(const std::u16string& S) { return WideToUtf8(S); }

// Resets the calling thread's tag settings around a test.
class StoredNames : public ::testing::Test {
 protected:
  // The tag settings belong to the thread, and the tests of one run share a thread, so a custom
  // tag left over from one test would change how the next one encodes.
  void SetUp() override { SetNameTagSettings(TNameTagSettings{}); }
  // Runs even when an ASSERT has ended the test body early, so the settings cannot leak from a
  // failed test.
  void TearDown() override { SetNameTagSettings(TNameTagSettings{}); }
};

}  // namespace

TEST_F(StoredNames, TimeStampTagForms) {
  struct Case {
    std::u16string Name;
    bool UTC;
    std::u16string Want;
  };
  // The tag goes before the last extension: "report.pdf" becomes "report" + ".d20110501-t123456" +
  // ".pdf", with "-u" in place of "-t" for UTC. A leading dot as in ".profile" starts no
  // extension, and neither does a dot in a folder name, so those names get the tag at their end.
  for (const Case& C : std::vector<Case>{{u"report.pdf", false, u"report.d20110501-t123456.pdf"},
                                         {u"report.pdf", true, u"report.d20110501-u123456.pdf"},
                                         {u"notes", false, u"notes.d20110501-t123456"},
                                         {u".profile", false, u".profile.d20110501-t123456"},
                                         {u"dir.x/notes", false, u"dir.x/notes.d20110501-t123456"}}) {
    SCOPED_TRACE(U8(C.Name));
    // A copy, because the encoder changes its argument in place and the original name is needed
    // for the decode check.
    WideString Name = C.Name;
    AddFileTimeStampToName(Name, C.UTC ? UtcTime() : LocalTime(), u'/', C.UTC);
    EXPECT_EQ(U8(Name), U8(C.Want));
    DirType E = Listed(Name);
    ASSERT_TRUE(DecodeTimeStampTag(E, true, false));
    EXPECT_EQ(U8(E.Name), U8(C.Name));
    EXPECT_EQ(E.ModificationTime, C.UTC ? UtcTime() : LocalTime());
    // The time from the directory listing is not lost when the tag's time replaces it; it moves to
    // ListedTime.
    EXPECT_EQ(E.ListedTime, DateTimeToFileTimeRaw(At(2020, 1, 2, 3, 4, 5)));
    EXPECT_EQ(E.NameFlags, C.UTC ? kNameFlagTimeTag | kNameFlagUTC : kNameFlagTimeTag);
  }
  // Too early for a tag, and no time at all.
  WideString Name = u"old.txt";
  // This function takes a day count, while AddFileTimeStampToName takes a file time. A date that
  // is too early leaves the name as it was.
  AddTimeStampTag(Name, u'/', false, 18249.9);
  EXPECT_EQ(U8(Name), "old.txt");
  AddFileTimeStampToName(Name, 0x12345678, u'/', false);
  EXPECT_EQ(U8(Name), "old.txt");
}

TEST_F(StoredNames, InvalidTimeTagsLeaveTheNameAlone) {
  // Each name but the last breaks one rule of the tag: month 13, hour 24, February 30, the year
  // 1799, a wrong first letter, a letter "o" among the digits, and "-x" instead of "-t" or "-u".
  // The last one has no tag at all.
  for (const std::u16string Name :
       {u"a.d20111301-t123456.txt", u"a.d20110501-t240000.txt", u"a.d20110230-t120000.txt",
        u"a.d17991231-t120000.txt", u"a.x20110501-t123456.txt", u"a.d2011o501-t123456.txt",
        u"a.d20110501-x123456.txt", u"short.txt"}) {
    SCOPED_TRACE(U8(Name));
    DirType E = Listed(Name);
    const int64_t Before = E.ModificationTime;
    // A refused tag must leave no trace: name, time and flags are compared with their values
    // before the call, so a half-finished decode would show up.
    EXPECT_FALSE(DecodeTimeStampTag(E, true, false));
    EXPECT_EQ(U8(E.Name), U8(Name));
    EXPECT_EQ(E.ModificationTime, Before);
    EXPECT_EQ(E.NameFlags, 0u);
  }
  // Upper-case tag letters are read; DecodeAll off uses its own flag bits.
  DirType E = Listed(u"A.D20110501-U123456.TXT");
  // Set beforehand to show that decoding a tag with seconds clears it: the exact comparison below
  // leaves no room for this bit.
  E.NameFlags = kNameFlagNoSeconds;
  ASSERT_TRUE(DecodeTimeStampTag(E, false, false));
  EXPECT_EQ(U8(E.Name), "A.TXT");
  EXPECT_EQ(E.NameFlags, kNameFlagTimeTagPlain | kNameFlagUTCPlain);
}

TEST_F(StoredNames, V4EncodedUTCReadsLocalTagsAsUTC) {
  V4EncodedUTC = true;
  DirType E = Listed(u"report.d20110501-t123456.pdf");
  ASSERT_TRUE(DecodeTimeStampTag(E, true, false));
  EXPECT_EQ(E.ModificationTime, UtcTime());
  // The flag follows the letter in the name, not the way the time was read: "-t" leaves it unset
  // even though the setting made the time UTC.
  EXPECT_EQ(E.NameFlags & kNameFlagUTC, 0u);
}

TEST_F(StoredNames, CustomTagReplacesTimeStamp) {
  CustomManglingTag = u"bak";
  CustomManglingTagAfterExt = true;
  WideString Name = u"data.txt";
  // The time passed in has no effect on the name here, since the custom tag takes the place of the
  // whole time stamp.
  AddFileTimeStampToName(Name, LocalTime(), u'/', false);
  EXPECT_EQ(U8(Name), "data.txt.bak");
  DirType E = Listed(Name);
  // From here on this variable hides the helper function of the same name, which is why the later
  // calls are written with a leading "::".
  const int64_t Listed = E.ModificationTime;
  ASSERT_TRUE(DecodeTimeStampTag(E, true, false));
  EXPECT_EQ(U8(E.Name), "data.txt");
  EXPECT_EQ(E.ModificationTime, Listed);  // a custom tag carries no time
  EXPECT_EQ(E.NameFlags, kNameFlagTimeTag);

  // With the setting off the tag goes between the base name and the extension, giving
  // "data.bak.txt" instead of "data.txt.bak".
  CustomManglingTagAfterExt = false;
  Name = u"data.txt";
  AddFileTimeStampToName(Name, LocalTime(), u'/', false);
  EXPECT_EQ(U8(Name), "data.bak.txt");
  E = ::Listed(Name);
  ASSERT_TRUE(DecodeTimeStampTag(E, false, false));
  EXPECT_EQ(U8(E.Name), "data.txt");
  // As with the time form, DecodeAll off reports the tag through the plain flag bit instead of the
  // usual one.
  EXPECT_EQ(E.NameFlags, kNameFlagTimeTagPlain);
  // The tag is case-sensitive, and with a custom tag the time form is off.
  E = ::Listed(u"data.txt.BAK");
  EXPECT_FALSE(DecodeTimeStampTag(E, true, false));
  E = ::Listed(u"report.d20110501-t123456.pdf");
  EXPECT_FALSE(DecodeTimeStampTag(E, true, false));
}

TEST_F(StoredNames, PackagesPartsAndPartials) {
  const int64_t T = 0;
  // After the path delimiter come the partial size, the plain size, the chain's id, sequence,
  // other and kind, and the part number. Part 0 means a whole package and gives ".zip"; a part
  // number gives ".z" with at least two digits, so 3 becomes "z03" and 123 stays "z123".
  EXPECT_EQ(U8(EncodeStoredFileName(u"data.txt", kNameFlagPackage, 0, T, u'/', 0, 1234, 0, 0, 0, 0, 0)),
            "data.txt.s1234.zip");
  EXPECT_EQ(U8(EncodeStoredFileName(u"data.txt", kNameFlagPackage, 0, T, u'/', 0, 1234, 0, 0, 0, 0, 3)),
            "data.txt.s1234.z03");
  EXPECT_EQ(U8(EncodeStoredFileName(u"data.txt", kNameFlagPackage, 0, T, u'/', 0, 1234, 0, 0, 0, 0, 123)),
            "data.txt.s1234.z123");
  // Chain tags stand before the size, in the order id, sequence, other, kind. Negative values are
  // written with their sign, as in ".o-1".
  EXPECT_EQ(U8(EncodeStoredFileName(u"data.txt", kNameFlagPackage, 0, T, u'/', 0, 9, 7, 2, -1, -1, 0)),
            "data.txt.i7.n2.o-1.k-1.s9.zip");
  // With sequence 0 and other -1 the ".o" tag is left out; the round trip test below expects the
  // decoder to give -1 back for it.
  EXPECT_EQ(U8(EncodeStoredFileName(u"data.txt", kNameFlagPackage, 0, T, u'/', 0, 9, 7, 0, -1, 2, 0)),
            "data.txt.i7.n0.k2.s9.zip");
  // The shift binds tighter than the "|", so this is method 2 in the bits from 8 up, plus the flag
  // that asks for the size tag. The method number becomes the digit in front of "crypt".
  EXPECT_EQ(U8(EncodeStoredFileName(u"data.txt", 2u << 8 | kNameFlagEncryptedSize, 0, T, u'/', 0, 1234, 0, 0,
                                    0, 0, 0)),
            "data.txt.s1234.2crypt");
  // A working name gets its tags after the full name, extension included, and its time in the UTC
  // form.
  EXPECT_EQ(U8(MakeIncompleteFileName(u"data.txt", UtcTime(), 1234)),
            "data.txt.d20110501-u123456.s1234.incomplete");
  EXPECT_EQ(U8(EncodeIncompleteNameIfPartial(u"data.txt", kNameFlag2PartialPlain, UtcTime(), 5)),
            "data.txt.d20110501-u123456.s5.incomplete");
  EXPECT_EQ(U8(EncodeIncompleteNameIfPartial(u"data.txt", 0, UtcTime(), 5)), "data.txt");
  // A name that already holds the time and size parts does not get them twice.
  EXPECT_EQ(U8(MakeIncompleteFileName(u"data.d20110501-u123456.s5.txt", UtcTime(), 5)),
            "data.d20110501-u123456.s5.txt.incomplete");
  // A working name that would pass 255 bytes is cut, the same each time,
  // different for names that differ only past the cut, whole characters kept.
  for (const std::string& Base : {std::string(250, 'm'), std::string(202, 'a') + "\xC3\xBC" + std::string(50, 'b')}) {
    // The suffix ".d20110501-u123456.s1234.incomplete" takes 35 bytes, which leaves at most 220 of
    // the 255 for the name; the bases have 250 and 254 bytes, so both must be cut. The second has
    // a two-byte character at bytes 202 and 203, close to where a cut can fall.
    const std::string Got = U8(MakeIncompleteFileName(u"/dav/f/" + Utf8ToWide(Base), UtcTime(), 1234));
    SCOPED_TRACE(Got);
    ASSERT_EQ(Got.substr(0, 7), "/dav/f/");
    // The limit holds for the last path step alone, so the seven bytes of "/dav/f/" are taken off
    // before measuring.
    const std::string Step = Got.substr(7);
    EXPECT_LE(Step.size(), 255u);
    EXPECT_EQ(Step.rfind(".d20110501-u123456.s1234.incomplete"), Step.size() - 35);
    EXPECT_EQ(Step.compare(0, 100, Base, 0, 100), 0) << "the name's beginning stays readable";
    EXPECT_EQ(Got, U8(MakeIncompleteFileName(u"/dav/f/" + Utf8ToWide(Base), UtcTime(), 1234)));
    // The added "z" lies past the cut, so a plain truncation would give both files the same
    // working name.
    EXPECT_NE(Got, U8(MakeIncompleteFileName(u"/dav/f/" + Utf8ToWide(Base + "z"), UtcTime(), 1234)));
    // A character cut in half would not survive the way to wide text and back unchanged.
    EXPECT_EQ(WideToUtf8(Utf8ToWide(Step)), Step) << "whole characters only";
  }
  // Within the limit nothing changes.
  EXPECT_EQ(U8(MakeIncompleteFileName(Utf8ToWide(std::string(200, 'l')), UtcTime(), 5)),
            std::string(200, 'l') + ".d20110501-u123456.s5.incomplete");

  bool Small = false;
  DirType E = Listed(u"data.txt.s1234.z03");
  ASSERT_TRUE(DecodePartialOrPackageName(E, Small, true, false));
  EXPECT_EQ(U8(E.Name), "data.txt");
  // The size in the tag replaces the listed one, which moves to ListedSize, so both stay
  // available.
  EXPECT_EQ(E.Size, 1234);
  EXPECT_EQ(E.ListedSize, 777);
  EXPECT_EQ(E.PartNumber, 3);
  EXPECT_EQ(E.NameFlags, kNameFlagPackage);
  // With DecodeAll off the same name counts as a partial name.
  E = Listed(u"data.txt.s1234.z03");
  ASSERT_TRUE(DecodePartialOrPackageName(E, Small, false, false));
  // A partial name states how much is meant by its own field: 1234 goes to PartialSize and Size
  // keeps the listed 777.
  EXPECT_EQ(E.PartialSize, 1234);
  EXPECT_EQ(E.Size, 777);
  EXPECT_EQ(E.NameFlags2, kNameFlag2PartialPlain);
  // A numbered temporary group before ".zip" comes off with the package.
  E = Listed(u"data.txt.s1234.$2$.zip");
  ASSERT_TRUE(DecodePartialOrPackageName(E, Small, true, false));
  EXPECT_EQ(U8(E.Name), "data.txt");
  // Chain tags in the older kind-first order after the size.
  E = Listed(u"data.txt.s50.k3.i8.n4.o2.zip");
  ASSERT_TRUE(DecodePartialOrPackageName(E, Small, true, false));
  EXPECT_EQ(U8(E.Name), "data.txt");
  EXPECT_EQ(E.ChainKind, 3);
  EXPECT_EQ(E.ChainId, 8);
  EXPECT_EQ(E.ChainSequence, 4);
  EXPECT_EQ(E.ChainOther, 2);
  // Small parts are only reported.
  E = Listed(u"data.txt.s1234.z02", 32);
  // The last argument turns on the check for small parts. The result is true although the name was
  // not split, so a caller has to look at Small before it relies on the decoded fields.
  ASSERT_TRUE(DecodePartialOrPackageName(E, Small, true, true));
  EXPECT_TRUE(Small);
  EXPECT_EQ(U8(E.Name), "data.txt.s1234.z02");
  EXPECT_EQ(E.Size, 32);
  // Not these.
  for (const std::u16string Name : {u"data.txt.s1234.z0", u"data.txt.s1234.z00", u"data.txt.s1234.z12345",
                                    u"data.txt.x1234.zip", u"data.txt.s12a4.zip", u"abc.zip",
                                    u"data.txt.s1234.rar", u"data.txt.sx.incomplete",
                                    // sizes past the 64-bit range never wrap into a small one
                                    u"data.txt.s18446744073709551617.zip", u"data.txt.s9223372036854775808.zip",
                                    u"data.txt.s99999999999999999999999.incomplete"}) {
    SCOPED_TRACE(U8(Name));
    E = Listed(Name);
    // A part number needs at least two digits and may not be zero, and five digits are too many.
    // Of the long sizes, 18446744073709551617 is 2^64 + 1 and would wrap to 1, and
    // 9223372036854775808 is one more than the largest signed 64-bit value.
    EXPECT_FALSE(DecodePartialOrPackageName(E, Small, true, false));
    EXPECT_EQ(U8(E.Name), U8(Name));
    EXPECT_EQ(E.Size, 777);
  }
}

// Each decoder tells most names apart by their extension or a "-t"/"-u"
// before it splits them: names with a tag in any case still decode, and a
// tag-like extension of a folder in the path is no tag of the file.
TEST_F(StoredNames, DecodersLookAtTheFileNameOnly) {
  enum TDecoder { Partial, Encryption, TimeTag };
  struct Case {
    TDecoder Decoder;
    std::u16string Name;
    bool Decodes;
    // Left empty for names that must not decode; the check then compares with the input name
    // instead.
    std::u16string Want;
  };
  for (const Case& C : std::vector<Case>{{Partial, u"dir/data.txt.s5.ZIP", true, u"dir/data.txt"},
                                         {Partial, u"data.txt.s5.Z03", true, u"data.txt"},
                                         {Partial, u"data.txt.s5.INCOMPLETE", true, u"data.txt"},
                                         {Partial, u"dir.s5.zip/data", false, {}},
                                         {Partial, u"data.s5.zi", false, {}},
                                         {Partial, u"data.s5.tgz", false, {}},
                                         {Encryption, u"a.b/c.s7.3Crypt", true, u"a.b/c"},
                                         {Encryption, u"dir.2crypt/data", false, {}},
                                         {Encryption, u"data.2crypt.txt", false, {}},
                                         {TimeTag, u"NOTES.D20110501-T123456", true, u"NOTES"},
                                         {TimeTag, u"a.d20110501-U123456.txt", true, u"a.txt"},
                                         {TimeTag, u"dir.d20110501-t123456/notes", false, {}},
                                         {TimeTag, u"a.d20110501-123456.txt", false, {}}}) {
    SCOPED_TRACE(U8(C.Name));
    DirType E = Listed(C.Name);
    bool TooSmall = false;
    const bool Got = C.Decoder == Partial      ? DecodePartialOrPackageName(E, TooSmall, true, false)
                     : C.Decoder == Encryption ? DecodeEncryptionTag(E)
                                               : DecodeTimeStampTag(E, true, false);
    EXPECT_EQ(Got, C.Decodes);
    EXPECT_EQ(U8(E.Name), U8(C.Decodes ? C.Want : C.Name));
  }
}

TEST_F(StoredNames, EncryptionAndVersions) {
  DirType E = Listed(u"dir/data.txt.s1234.2CRYPT");
  ASSERT_TRUE(DecodeEncryptionTag(E));
  EXPECT_EQ(U8(E.Name), "dir/data.txt");
  // One call removes both tags: the method lands in the bits from 8 up, and the size tag in front
  // of it sets its flag and the size.
  EXPECT_EQ(E.NameFlags, 2u << 8 | kNameFlagEncryptedSize);
  EXPECT_EQ(E.Size, 1234);
  // The digits 0 and 8 are refused as methods, and the word after the digit has to be exactly
  // "crypt" apart from its case.
  for (const std::u16string Name : {u"data.0crypt", u"data.8crypt", u"data.2crypto", u"data.2krypt"}) {
    E = Listed(Name);
    EXPECT_FALSE(DecodeEncryptionTag(E)) << U8(Name);
  }
  E = Listed(u"data.s18446744073709551617");
  EXPECT_FALSE(DecodeEncryptedSizeTag(E));
  EXPECT_EQ(E.Size, 777);
  E = Listed(u"data.s9223372036854775807");  // the largest size is still one
  ASSERT_TRUE(DecodeEncryptedSizeTag(E));
  EXPECT_EQ(E.Size, INT64_MAX);

  struct Case {
    std::u16string Stored;
    // Mode 0 reads ";3" at the end, mode 1 reads "(3)", and with mode 2 neither form is read.
    int32_t Mode;
    std::u16string Want;
    // The version number sits in the bits from 16 up; the flags beside it record which form the
    // name had, so that encoding can restore it.
    uint32_t Flags2;
  };
  // For "data (3).txt" the decoder takes the 3 from the parentheses before the extension, drops
  // the blank too and notes both in flags. The accepted numbers run up to 2047, so 2048 stays part
  // of the name, as does 0.
  for (const Case& C : std::vector<Case>{
           {u"data.txt;3", 0, u"data.txt", 3u << 16},
           {u"data.txt;2047", 0, u"data.txt", 2047u << 16},
           {u"data (3).txt", 1, u"data.txt", 3u << 16 | kNameFlag2VersionParen | kNameFlag2VersionBlank},
           {u"data(12).txt", 1, u"data.txt", 12u << 16 | kNameFlag2VersionParen},
           // A name without "." carries the version at its front.
           {u"(3)data", 1, u"data", 3u << 16 | kNameFlag2VersionParen},
           {u" (3)data", 1, u"data", 3u << 16 | kNameFlag2VersionParen | kNameFlag2VersionBlank},
           {u"dir/(3)data", 1, u"dir/data", 3u << 16 | kNameFlag2VersionParen},
           {u"data(3)", 1, u"data(3)", 0},
           {u"(3)", 1, u"(3)", 0},
           {u"(0)data", 1, u"(0)data", 0},
           {u"data.txt;0", 0, u"data.txt;0", 0},
           {u"data.txt;2048", 0, u"data.txt;2048", 0},
           {u"data.txt;123456", 0, u"data.txt;123456", 0},
           {u"data(0).txt", 1, u"data(0).txt", 0},
           {u"data().txt", 1, u"data().txt", 0},
           {u"data3).txt", 1, u"data3).txt", 0},
           {u"data.txt;3", 2, u"data.txt;3", 0},
       }) {
    SCOPED_TRACE(U8(C.Stored));
    E = Listed(C.Stored);
    // Since version 0 is not accepted, a decoded name has nonzero flags, and the expected flags
    // also tell the expected result.
    EXPECT_EQ(DecodeVersionNumber(E, C.Mode), C.Flags2 != 0);
    EXPECT_EQ(U8(E.Name), U8(C.Want));
    EXPECT_EQ(E.NameFlags2, C.Flags2);
  }
  EXPECT_EQ(U8(EncodeStoredFileName(u"data.txt", 0, 3u << 16, 0, u'/', 0, 0, 0, 0, 0, 0, 0)), "data.txt;3");
  EXPECT_EQ(U8(EncodeStoredFileName(u"data.txt", 0, 3u << 16 | kNameFlag2VersionParen | kNameFlag2VersionBlank,
                                    0, u'/', 0, 0, 0, 0, 0, 0, 0)),
            "data (3).txt");
  EXPECT_EQ(U8(EncodeStoredFileName(u"notes", 0, 3u << 16 | kNameFlag2VersionParen, 0, u'/', 0, 0, 0, 0, 0, 0, 0)),
            "(3)notes");
  // The dot in "dir.x" does not count as an extension, so the version goes to the front of the
  // last path step and not to the front of the path.
  EXPECT_EQ(U8(EncodeStoredFileName(u"dir.x/notes", 0, 3u << 16 | kNameFlag2VersionParen | kNameFlag2VersionBlank,
                                    0, u'/', 0, 0, 0, 0, 0, 0, 0)),
            "dir.x/ (3)notes");

  EXPECT_TRUE(HasVmsVersionSuffix(u"FILE.TXT;1"));
  // Unlike DecodeVersionNumber, this check accepts a version of 0.
  EXPECT_TRUE(HasVmsVersionSuffix(u"FILE.TXT;0"));
  EXPECT_FALSE(HasVmsVersionSuffix(u"FILE.TXT;123456"));
  EXPECT_FALSE(HasVmsVersionSuffix(u"FILE.TXT;x"));
  EXPECT_FALSE(HasVmsVersionSuffix(u"FILE.TXT"));
  EXPECT_EQ(U8(StripVmsVersionSuffix(u"FILE.TXT;12")), "FILE.TXT");
  // Text after the semicolon that is not a number is no version, so the name stays whole.
  EXPECT_EQ(U8(StripVmsVersionSuffix(u"a;b.txt")), "a;b.txt");
}

// Every combination of tags: the decoded entry gives back the name and the
// values that went in, and encoding the decoded entry gives the same stored
// name again.
TEST_F(StoredNames, EveryTagCombinationRoundTrips) {
  struct Chain {
    int32_t Id, Sequence, Other, Kind;
  };
  enum Version { kNone, kSemicolon, kParen, kParenBlank };
  int Checked = 0;
  for (const std::u16string Name : {u"report.pdf", u"notes", u".profile", u"sub.d/data.tar.gz"})
    for (int TimeKind = 0; TimeKind < 3; ++TimeKind)         // none, local, UTC
      for (bool Outermost : {false, true})
        for (int Package = 0; Package < 4; ++Package)         // none, zip, part 3, part 123
          for (const Chain& Ch : std::vector<Chain>{{0, 0, 0, 0}, {7, 0, -1, 2}, {7, 2, -1, -1}, {7, 2, 5, 9}})
            for (int Crypt = 0; Crypt < 3; ++Crypt)           // none, method 2, method 5 with size
              for (int V = kNone; V <= kParenBlank; ++V)
                for (bool Partial : {false, true}) {
                  // The outermost flag only says where the time tag stands, so it has nothing to
                  // act on without one.
                  if (TimeKind == 0 && Outermost) continue;
                  // Chain values are carried by package names alone; without a package they could
                  // not come back from the name.
                  if (Package == 0 && Ch.Id != 0) continue;
                  uint32_t Flags = 0, Flags2 = 0;
                  if (TimeKind > 0) Flags |= kNameFlagTimeTag | (TimeKind == 2 ? kNameFlagUTC : 0);
                  if (Outermost) Flags2 |= kNameFlag2TimeTagOutermost;
                  if (Package > 0) Flags |= kNameFlagPackage;
                  if (Crypt == 1) Flags |= 2u << 8;
                  if (Crypt == 2) Flags |= 5u << 8 | kNameFlagEncryptedSize;
                  if (V != kNone) Flags2 |= 3u << 16;
                  if (V >= kParen) Flags2 |= kNameFlag2VersionParen;
                  if (V == kParenBlank) Flags2 |= kNameFlag2VersionBlank;
                  if (Partial) Flags2 |= kNameFlag2Partial;
                  const int32_t Part = Package == 2 ? 3 : Package == 3 ? 123 : 0;
                  const int64_t Time = TimeKind == 2 ? UtcTime() : TimeKind == 1 ? LocalTime() : 0;
                  const int64_t PlainSize = 4321, PartialSize = 99;
                  const WideString Stored = EncodeStoredFileName(Name, Flags, Flags2, Time, u'/', PartialSize,
                                                                 PlainSize, Ch.Id, Ch.Sequence, Ch.Other,
                                                                 Ch.Kind, Part);
                  SCOPED_TRACE(U8(Stored));
                  DirType E = Listed(Stored);
                  // With the time zero here as well, decoding and the final encoding work with the
                  // same value the name was built from.
                  if (TimeKind == 0) E.ModificationTime = 0;  // a listing without times
                  // Starts as true so that the check below proves ReadProperties resets it.
                  bool Small = true;
                  // Only the version form used in this combination is switched on, so a name
                  // without a version is read with both forms off.
                  const bool Any = E.ReadProperties(Small, V == kSemicolon, true, V >= kParen, false);
                  EXPECT_FALSE(Small);
                  // The result must be false for exactly those combinations that added nothing to
                  // the name.
                  EXPECT_EQ(Any, Stored != Name);
                  EXPECT_EQ(U8(E.StoredName), U8(Stored));
                  EXPECT_EQ(U8(E.Name), U8(Name));
                  // A partial transfer keeps no package tags; its time is the raw UTC time.
                  const bool HasPackage = Package > 0 && !Partial;
                  if (Partial) {
                    EXPECT_EQ(E.PartialSize, PartialSize);
                    EXPECT_NE(E.NameFlags2 & kNameFlag2Partial, 0u);
                  }
                  if (TimeKind > 0) {
                    // The same second (a local time may carry a rounding rest).
                    EXPECT_EQ(CompareFileTimes(E.ModificationTime, Time, true), 0);
                    EXPECT_NE(E.NameFlags & kNameFlagTimeTag, 0u);
                    // Partial names carry their time in the "-u" form, so even a tag that went in
                    // as local comes back with the UTC flag.
                    EXPECT_EQ((E.NameFlags & kNameFlagUTC) != 0, TimeKind == 2 || Partial);
                  } else {
                    EXPECT_EQ(E.ModificationTime, 0);
                  }
                  EXPECT_EQ((E.NameFlags & kNameFlagPackage) != 0, HasPackage);
                  EXPECT_EQ(E.PartNumber, HasPackage ? Part : 0);
                  if (HasPackage && Ch.Id != 0) {
                    EXPECT_EQ(E.ChainId, Ch.Id);
                    EXPECT_EQ(E.ChainSequence, Ch.Sequence);
                    EXPECT_EQ(E.ChainOther, Ch.Other);
                    EXPECT_EQ(E.ChainKind, Ch.Kind);
                  } else {
                    EXPECT_EQ(E.ChainId, 0);
                  }
                  EXPECT_EQ(E.NameFlags & kNameFlagEncryptionMask, Flags & kNameFlagEncryptionMask);
                  EXPECT_EQ(E.NameFlags & kNameFlagEncryptedSize, Flags & kNameFlagEncryptedSize);
                  EXPECT_EQ(E.Size, HasPackage || Crypt == 2 ? PlainSize : 777);
                  // ListedSize stays -1 until a tag with a size is decoded. A partial size sets it
                  // as well, although Size itself then keeps the listed value unless the
                  // encryption tag brought one.
                  EXPECT_EQ(E.ListedSize, HasPackage || Crypt == 2 || Partial ? 777 : -1);
                  EXPECT_EQ(E.NameFlags2 & (kNameFlag2VersionMask | kNameFlag2VersionParen |
                                            kNameFlag2VersionBlank),
                            Flags2 & (kNameFlag2VersionMask | kNameFlag2VersionParen | kNameFlag2VersionBlank));
                  // Only decoded fields go in here, so a value lost or changed on the way, even
                  // one not compared above, shows as a different name.
                  EXPECT_EQ(U8(EncodeStoredFileName(E.Name, E.NameFlags, E.NameFlags2, E.ModificationTime, u'/',
                                                    E.PartialSize, E.Size, E.ChainId, E.ChainSequence,
                                                    E.ChainOther, E.ChainKind, E.PartNumber)),
                            U8(Stored));
                  ++Checked;
                }
  // Guards against a skip condition that empties the loops: 4 names, 5 time choices, 13 package
  // and chain choices, 3 encryption, 4 version and 2 partial choices make 6240 rounds.
  EXPECT_GT(Checked, 1000);
}

TEST_F(StoredNames, SettingsAreCopiedIntoThreads) {
  CustomManglingTag = u"old";
  CustomManglingTagAfterExt = true;
  V4EncodedUTC = true;
  // Has to be read on this thread, because the same call inside the worker returns the worker's
  // own settings.
  const TNameTagSettings Copy = GetNameTagSettings();
  TNameTagSettings Seen, Fresh;
  std::thread Worker([&] {
    Fresh = GetNameTagSettings();  // a new thread starts with none
    SetNameTagSettings(Copy);
    Seen = GetNameTagSettings();
  });
  // The worker writes Seen and Fresh through references, so they may be read only after the join.
  Worker.join();
  // An empty tag here, although this thread has set "old", shows that a new thread inherits
  // nothing and must be given the copy.
  EXPECT_TRUE(Fresh.CustomManglingTag.empty());
  EXPECT_FALSE(Fresh.V4EncodedUTC);
  EXPECT_EQ(U8(Seen.CustomManglingTag), "old");
  EXPECT_TRUE(Seen.CustomManglingTagAfterExt);
  EXPECT_TRUE(Seen.V4EncodedUTC);
}
