// Path splitting, time forms, code-page conversions and comparisons of the
// wide-name file layer.
#include <gtest/gtest.h>

#include <ctime>
#include <vector>

#include "filesystem/SysUtilsW.h"
#include "foundation/NxExceptionReport.h"
#include "foundation/NxGlobal.h"
#include "tests/support/TestSupport.h"

namespace {
// Takes UTF-8, so the tables below can hold plain byte strings and SCOPED_TRACE can print a
// failing row as it stands.
WideString W(const std::string& S) { return Utf8ToWide(S); }
}  // namespace

TEST(SysUtilsWPaths, Splitters) {
  struct Case {
    std::string Path, FilePath, FileDir, FileName, FileExt, Drive;
  };
  // In each row FilePath + FileName gives back Path. FileDir is the path without its last slash,
  // except where that slash is the root or follows another one. A dot counts as an extension only
  // in the last part: "/a.b/c" has none, and "f.tar.gz" gives just ".gz". In the ftp row path and
  // name split before the query, while FileDir splits at the last slash of all. Drive falls back
  // to "/", for relative and empty paths too.
  for (const Case& C : std::vector<Case>{
           {"/a/b/c.txt", "/a/b/", "/a/b", "c.txt", ".txt", "/"},
           {"/a", "/", "/", "a", "", "/"},
           {"/a/b/", "/a/b/", "/a/b", "", "", "/"},
           {"/", "/", "/", "", "", "/"},
           {"/a.b/c", "/a.b/", "/a.b", "c", "", "/"},
           {"name", "", "", "name", "", "/"},
           {"x", "", "", "x", "", "/"},
           {"", "", "", "", "", "/"},
           {"/Volumes/Backup/a", "/Volumes/Backup/", "/Volumes/Backup", "a", "", "/Volumes/Backup"},
           {"/volumes/Data/x", "/volumes/Data/", "/volumes/Data", "x", "", "/volumes/Data"},
           {"/Volumes/Data", "/Volumes/", "/Volumes", "Data", "", "/Volumes/Data"},
           {"C:/dir/f.tar.gz", "C:/dir/", "C:/dir", "f.tar.gz", ".gz", "C:"},
           {"/a//b", "/a//", "/a//", "b", "", "/"},
           {"ftp://host/dir/f.txt?x=1.2/3", "ftp://host/dir/", "ftp://host/dir/f.txt?x=1.2", "f.txt?x=1.2/3",
            ".txt", "/"},
           {"sftp://u{.:CRED:.}host/d/", "sftp://u{.:CRED:.}host/d/", "sftp://u{.:CRED:.}host/d", "", "", "/"},
       }) {
    SCOPED_TRACE(C.Path);
    EXPECT_EQ(WideToUtf8(ExtractFilePathW(W(C.Path))), C.FilePath);
    EXPECT_EQ(WideToUtf8(ExtractFileDirW(W(C.Path))), C.FileDir);
    EXPECT_EQ(WideToUtf8(ExtractFileNameW(W(C.Path))), C.FileName);
    EXPECT_EQ(WideToUtf8(ExtractFileExtW(W(C.Path))), C.FileExt);
    EXPECT_EQ(WideToUtf8(ExtractFileDriveW(W(C.Path))), C.Drive);
  }
}

TEST(SysUtilsWPaths, ChangeExtAndDelimiters) {
  // The only dot belongs to a folder, so the extension is appended and nothing is replaced.
  EXPECT_EQ(ChangeFileExtW(u"/a.b/c", u".txt"), u"/a.b/c.txt");
  EXPECT_EQ(ChangeFileExtW(u"/a/c.doc", u".txt"), u"/a/c.txt");
  EXPECT_EQ(ChangeFileExtW(u"/a/c.doc", u""), u"/a/c");
  EXPECT_EQ(ChangeFileExtW(u"", u".x"), u".x");

  // Positions count from 1, leaving 0 free for "not found": the last slash of "/a/b" is at index
  // 2, so the answer is 3.
  EXPECT_EQ(LastDelimiterW(u"/", u"/a/b"), 3);
  EXPECT_EQ(LastDelimiterW(u"./", u"/a/b.c"), 5);
  EXPECT_EQ(LastDelimiterW(u"/", u"abc"), 0);
  EXPECT_EQ(LastDelimiterW(WideString(1, u'\0'), WideString(u"a\0b", 3)), 0);  // NUL never matches

  const WideChar Text[] = u"abcb";
  // Compares pointers: the result points into Text, at the first of its two b's.
  EXPECT_EQ(StrScanW(Text, u'b'), Text + 1);
  EXPECT_EQ(StrScanW(Text, u'z'), nullptr);
  EXPECT_EQ(StrScanW(nullptr, u'a'), nullptr);
  EXPECT_EQ(StrLenW(Text), 4u);
  EXPECT_EQ(StrLenW(nullptr), 0u);
  // Room for three characters and the terminator: the limit passed to StrPLCopyW does not count
  // the terminating NUL.
  WideChar Buf[4];
  EXPECT_EQ(WideString(StrPLCopyW(Buf, u"abcdef", 3)), u"abc");
  EXPECT_EQ(WideString(StrPLCopyW(Buf, u"ab", 3)), u"ab");
}

TEST(SysUtilsWTimes, DosDateTime) {
  struct Case {
    int Y, Mo, D, H, Mi, S;
    uint32_t Want;
  };
  // The date fills the high 16 bits (year - 1980, month, day) and the time the low 16 (hour,
  // minute, seconds / 2). For 2021-03-04 05:06:07 the year field is 41 and the seconds field 7 / 2
  // = 3. A date before 1980 gives 0.
  for (const Case& C : std::vector<Case>{
           {1980, 1, 1, 0, 0, 0, (0u << 9 | 1 << 5 | 1) << 16},
           {1979, 12, 31, 23, 59, 59, 0},
           {2021, 3, 4, 5, 6, 7, ((41u << 9 | 3 << 5 | 4) << 16) | (5 << 11 | 6 << 5 | 3)},
           {2043, 12, 31, 23, 59, 58, ((63u << 9 | 12 << 5 | 31) << 16) | (23 << 11 | 59 << 5 | 29)},
           {2044, 1, 1, 0, 0, 0, (64u << 9 | 1 << 5 | 1) << 16},   // negative as int32
           {2150, 6, 1, 0, 0, 0, (30u << 9 | 6 << 5 | 1) << 16},   // taken as 2010
       }) {
    SCOPED_TRACE(C.Y);
    std::tm T{};
    T.tm_year = C.Y - 1900;
    T.tm_mon = C.Mo - 1;
    T.tm_mday = C.D;
    T.tm_hour = C.H;
    T.tm_min = C.Mi;
    T.tm_sec = C.S;
    // timegm reads the fields as UTC, so the machine's time zone cannot shift the expected values.
    const time_t Unix = timegm(&T);
    const double DateTime = double(Unix) / 86400.0 + 25569.0;  // days since 1899-12-30
    EXPECT_EQ(uint32_t(DateTimeToDosDateTime(DateTime)), C.Want);
    // Only stamps that still hold their own date are turned back: 0 holds none, and 2150 was
    // stored as another year. Odd seconds come back one lower, 7 as 6, hence the S % 2 term.
    if (C.Want != 0 && C.Y <= 2100) {
      EXPECT_NEAR(DosDateTimeToDateTime(int32_t(C.Want)), DateTime - (C.S % 2) / 86400.0, 1e-9);
    }
  }
  // 4102444800 seconds after 1970 is 2100-01-01, and one day is taken off. Such a late stamp is
  // negative as int32, yet must differ from -1.
  EXPECT_NE(DateTimeToDosDateTime(25569.0 + 4102444800.0 / 86400.0 - 1), -1);  // 2099-12-31
  EXPECT_EQ(DosDateTimeToDateTime(0), 0);  // month 0 is no date
}

TEST(SysUtilsWTimes, CatalogTimeAndFileTime) {
  // 1904-01-01 is day 1462.
  EXPECT_DOUBLE_EQ(UTCDateTimeToDateTime(UTCDateTime{}), 1462.0);
  // High word, low word, fraction in 1/65536 second: 86400 seconds are one day and 32768 is half a
  // second, which makes day 1463 plus 0.5 s.
  UTCDateTime U{0, 86400, 32768};
  EXPECT_DOUBLE_EQ(UTCDateTimeToDateTime(U), 1463.0 + 0.5 / 86400.0);
  const UTCDateTime Back = DateTimeToUTCDateTime(1463.0 + 0.5 / 86400.0);
  EXPECT_EQ(Back.lowSeconds, 86400u);
  EXPECT_NEAR(Back.fraction, 32768, 1);  // the fraction is cut, not rounded
  // Day 1000 lies before the 1904 start (day 1462): the result is held at zero and does not wrap
  // round.
  const UTCDateTime Before = DateTimeToUTCDateTime(1000.0);
  EXPECT_EQ(Before.lowSeconds, 0u);
  EXPECT_EQ(Before.highSeconds, 0);
  // A fraction of 65534 or more rounds up to the next second.
  const UTCDateTime Up = DateTimeToUTCDateTime(1462.0 + (10.0 + 65535.0 / 65536.0) / 86400.0);
  EXPECT_EQ(Up.lowSeconds, 11u);
  EXPECT_EQ(Up.fraction, 0);
  // A value past 2^32 seconds uses the high word.
  const UTCDateTime Far = DateTimeToUTCDateTime(1462.0 + 4294967296.0 * 2 / 86400.0);
  EXPECT_EQ(Far.highSeconds, 2);

  EXPECT_EQ(DateTimeToFileTimeRaw(25569.0), 116444736000000000LL);  // 1970-01-01
  // The unit is 100 ns, so half a day adds 43200 * 10,000,000.
  EXPECT_EQ(DateTimeToFileTimeRaw(25569.5), 116444736000000000LL + 432000000000LL);

  // Different values in the two halves, so that swapped words would show.
  _FILETIME F = int64_t(0x0000000100000002LL);
  EXPECT_EQ(F.dwLowDateTime, 2u);
  EXPECT_EQ(F.dwHighDateTime, 1u);
  EXPECT_EQ(int64_t(F), 0x0000000100000002LL);
}

TEST(SysUtilsWTimes, FinderInfoByteOrder) {
  uint8_t Be[32];
  // Each byte holds its offset plus one, so an expected value tells where its field lies: 0x191A
  // is read from offsets 24 and 25.
  for (int K = 0; K < 32; ++K) Be[K] = uint8_t(K + 1);
  const TAllFinderInfo I = FinderInfoFromBigEndian(Be);
  EXPECT_EQ(I.fdType, 0x01020304u);
  EXPECT_EQ(I.fdCreator, 0x05060708u);
  EXPECT_EQ(I.fdFlags, 0x090A);
  EXPECT_EQ(I.extendedFinderFlags, 0x191A);
  EXPECT_EQ(I.putAwayFolderID, 0x1D1E1F20);
  uint8_t Again[32];
  FinderInfoToBigEndian(I, Again);
  // Compares all 32 bytes, which also covers the fields not checked by name above.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(Again), 32), std::string(reinterpret_cast<char*>(Be), 32));
}

TEST(SysUtilsWText, CodePages) {
  EXPECT_EQ(Ansi2Utf8("\xE9"), "\xC3\xA9");
  EXPECT_EQ(Ansi2Utf8("a\x80z"), "a\xE2\x82\xAC" "z");  // euro sign
  EXPECT_EQ(Ansi2Utf8(""), "");
  EXPECT_EQ(Utf8ToAnsi("\xC3\xA9\xE2\x82\xAC"), "\xE9\x80");
  EXPECT_EQ(Utf8ToAnsi("bad \xC3("), "bad \xC3(");           // invalid UTF-8: unchanged
  EXPECT_EQ(Utf8ToAnsi("\xE4\xB8\xAD"), "\xE4\xB8\xAD");    // no Latin-1 byte: unchanged
  EXPECT_EQ(Utf8ToAnsi("\xC0\xAF"), "\xC0\xAF");            // overlong form refused

  EXPECT_EQ(MacRomanToUtf8("\x8E"), "\xC3\xA9");             // é
  EXPECT_EQ(MacRomanToUtf8("\xDB"), "\xE2\x82\xAC");         // euro sign
  EXPECT_EQ(Utf8ToMacRoman("\xC3\xA9t\xC3\xA9"), "\x8Et\x8E");
  EXPECT_EQ(Utf8ToMacRoman("\xE4\xB8\xAD"), "\xE4\xB8\xAD");
  // Every upper byte must survive the trip to UTF-8 and back, including those such as 0x81 to
  // which Windows-1252 gives no character.
  for (int B = 128; B < 256; ++B) {
    const std::string One(1, char(B));
    EXPECT_EQ(Utf8ToMacRoman(MacRomanToUtf8(One)), One) << B;
    EXPECT_EQ(Utf8ToAnsi(Ansi2Utf8(One)), One) << B;
  }
  // The literal is split before "e" because e is a hex digit and would be read as part of the \x9F
  // escape.
  EXPECT_EQ(WideToUTF8(u"Gr\u00FC\u00DFe"), "Gr\xC3\xBC\xC3\x9F" "e");
  // The result is UTF-8, two bytes for é, where Utf8ToAnsi gives the single byte E9.
  EXPECT_EQ(WideToAnsi(u"\u00E9"), "\xC3\xA9");
}

TEST(SysUtilsWText, ConversionErrorGoesToTheRunLog) {
  testsupport::ScopedTempDir Dir;
  ASSERT_TRUE(RunLog().Rewrite(Dir.Sub("run.log")));
  // The flag is separate from the file: it is raised once the file is open and lowered before
  // Close, and the call made in between, with the file still open, must write nothing.
  RunLogOpen() = true;
  EXPECT_EQ(Utf8ToAnsi("x\xFF"), "x\xFF");
  EXPECT_EQ(Utf8ToAnsi("fine \xC3\xA9"), "fine \xE9");
  RunLogOpen() = false;
  EXPECT_EQ(Utf8ToAnsi("y\xFF"), "y\xFF");  // log closed: nothing written
  ASSERT_TRUE(RunLog().Close());
  // One line exactly: the conversion that succeeded left no entry, and the failing input is logged
  // with its raw bytes.
  EXPECT_EQ(testsupport::ReadFile(Dir.Sub("run.log")), "String conversion error (Utf8ToAnsi):x\xFF\n");
}

TEST(SysUtilsWText, NamesAreNotNormalised) {
  const WideString Decomposed = u"e\u0301";
  // Both directions hand the name back unchanged, so e plus a combining accent stays two units.
  EXPECT_EQ(DecomposeWide(Decomposed), Decomposed);
  EXPECT_EQ(PrecomposeWide(Decomposed), Decomposed);
  EXPECT_EQ(FileNameToMacForm(u"\u00E9"), u"\u00E9");

  const WideChar Units[] = u"abc";
  EXPECT_EQ(HFSUniStr255ToWide(3, Units), u"abc");
  EXPECT_EQ(HFSUniStr255ToWide(0, Units), u"");
  // 255 is the longest length accepted. Units holds far fewer than 256 characters, so the length
  // has to be refused before anything is copied.
  EXPECT_THROW(HFSUniStr255ToWide(256, Units), SoftException);
}

TEST(SysUtilsWText, Comparisons) {
  // Order goes by character value: "A" (65) comes before "a" (97).
  EXPECT_LT(CompareStrW(u"A", u"a"), 0);
  EXPECT_EQ(CompareStrW(u"abc", u"abc"), 0);
  EXPECT_TRUE(SameStrW(u"x", u"x"));
  EXPECT_FALSE(SameStrW(u"x", u"X"));
  EXPECT_EQ(CompareTextNoCaseW(u"ABC", u"abc"), 0);
  // Decided by c against D. With case counted, the first letters would already give the opposite
  // sign.
  EXPECT_LT(CompareTextNoCaseW(u"abc", u"ABD"), 0);
  // A null pointer compares as an empty string.
  EXPECT_EQ(StrCompW(nullptr, u""), 0);
  EXPECT_GT(StrCompW(u"b", nullptr), 0);
  EXPECT_EQ(StrICompW(u"\u00E9t\u00E9", u"\u00C9T\u00C9"), 0);
  EXPECT_TRUE(StrSameW(u"a", u"a"));
  EXPECT_TRUE(StrSameTextW(u"a", u"A"));
  EXPECT_EQ(CompareLatin1CharNoCase(u'a', u'A'), 0);
  EXPECT_EQ(CompareLatin1CharNoCase(u'\u00E4', u'\u00C4'), 0);
  EXPECT_EQ(CompareLatin1CharNoCase(u'a', u'b'), -1);
  // The last argument selects the mode: 1 ignores case, 0 counts it.
  EXPECT_EQ(CompareAnsiW(u"abc", u"ABC", 1), 0);
  EXPECT_GT(CompareAnsiW(u"abc", u"ABC", 0), 0);
  EXPECT_EQ(TrimW(u" \t x \0"), u"x");
}

TEST(SysUtilsWText, FileManagerStatuses) {
  struct Case {
    int64_t Status, Want;
  };
  // Several statuses may share one code, as -120 and -35 both give 3. -39 becomes 100000 + 39,
  // -100001 only loses its sign, and the positive 7 passes through.
  for (const Case& C : std::vector<Case>{{0, 0},         {-43, 2},          {-120, 3},        {-35, 3},
                                         {-54, 5},       {-5000, 5},        {-1417, 18},      {-49, 32},
                                         {-37, 123},     {-39, 100039},     {-100001, 100001}, {7, 7}}) {
    SCOPED_TRACE(C.Status);
    EXPECT_EQ(OSErrToWinError(C.Status), C.Want);
  }
}

TEST(SysUtilsWText, CompatibilityStubs) {
  EXPECT_FALSE(Tnt_CopyFileW(u"/a", u"/b", false));
  EXPECT_EQ(MessageBoxW(nullptr, u"text", u"caption", 48), 1);  // no window system installed
  // Answers 7 only if text and caption arrive as UTF-8 and the flags unchanged, so the one return
  // value checks all three arguments.
  SetMessageBoxHandler([](const std::string& Text, const std::string& Caption, uint32_t Flags) {
    return int32_t(Text == "t\xC3\xA9" && Caption == "c" && Flags == 48 ? 7 : 0);
  });
  EXPECT_EQ(MessageBoxW(nullptr, u"t\u00E9", u"c", 48), 7);
  // The handler outlives this test unless removed, and the answer 1 expected above depends on none
  // being set.
  SetMessageBoxHandler(nullptr);
}
