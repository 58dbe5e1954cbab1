// Listing assembly without a server: the listing parser's lines, folder
// headers and missed folders, names that could leave the listed folder, and
// the recursive listing with its folder-by-folder fall-back.
#include <gtest/gtest.h>

#include "engine/profile/SyncProfileBaseClass_descriptions.h"
#include "foundation/NxFormatSettings.h"
#include "foundation/NxGlobal.h"
#include "remote/backends/SyncFTP_AmazonDM.h"
#include "remote/backends/SyncFTP_SSHDM.h"
#include "tests/remote/FakeBackEnd.h"
#include "tests/remote/FtpServers.h"
#include "tests/remote/net/LoopbackServer.h"

namespace {

using namespace ftptest;

// Covers Unix-style lines, with or without a group column, and DOS-style lines with month-day-year
// dates and a 12-hour clock. In the DOS rows "12:05AM" must become 00:05, "01:05PM" 13:05, and the
// years "24" and "2024" the same year.
TEST(ListingParser, Lines) {
  // A fixed noon on 10 March 2024 keeps the year guess repeatable for lines that give a clock time
  // but no year. "Mar 09 13:05" lies before it and stays in 2024, while "Dec 24 13:05" would lie
  // ahead and goes to 2023.
  const TDateTime Now = EncodeDate(2024, 3, 10) + 0.5;
  struct Case {
    std::string Line;
    // The result ParseLine must return. Where it is false, the remaining fields of the row are
    // fillers that are not compared.
    bool Entry;
    std::string Name, Link;
    bool Folder;
    int64_t Size;
    TDateTime Time;
  };
  // Time of day expected on entries whose line has a year but no clock time: "Jan 01 2020" becomes
  // 00:00:00.999 on that day, which can be told from a real midnight.
  const TDateTime Mark = EncodeTime(0, 0, 0, 999);
  for (const Case& C : std::vector<Case>{
           {"-rw-r--r--    1 ftp      ftp          1234 Mar 09 13:05 a b.txt", true, "a b.txt", "", false, 1234,
            EncodeDate(2024, 3, 9) + EncodeTime(13, 5, 0, 0)},
           {"-rw-r--r--    1 ftp      ftp          1234 Dec 24 13:05 old", true, "old", "", false, 1234,
            EncodeDate(2023, 12, 24) + EncodeTime(13, 5, 0, 0)},  // a date ahead of now is last year's
           {"drwxr-xr-x 2 0 0 4096 Jan 01  2020 dir", true, "dir", "", true, 4096, EncodeDate(2020, 1, 1) + Mark},
           {"lrwxrwxrwx 1 u g 7 Jan 01  2020 link -> target", true, "link", "target", false, 7,
            EncodeDate(2020, 1, 1) + Mark},
           {"-rw-r--r-- 1 owner 55 Feb 02 10:00  two blanks", true, " two blanks", "", false, 55,
            EncodeDate(2024, 2, 2) + EncodeTime(10, 0, 0, 0)},  // no group column; one blank is the separator
           {"03-10-24  01:05PM       <DIR>          Folder", true, "Folder", "", true, 0,
            EncodeDate(2024, 3, 10) + EncodeTime(13, 5, 0, 0)},
           {"03-10-2024  12:05AM  77 file.txt", true, "file.txt", "", false, 77,
            EncodeDate(2024, 3, 10) + EncodeTime(0, 5, 0, 0)},
           {"total 12", false, "", "", false, 0, 0},
           {"sub:", false, "", "", false, 0, 0},
           {"-rw-r--r-- 1 u g 12 Xyz 01 2020 bad month", false, "", "", false, 0, 0},
           // Numbers too large for their fields are no entry, never an exception.
           {"-rw-r--r-- 1 u g 1 Jan 99999999999 2020 x", false, "", "", false, 0, 0},
           {"-rw-r--r-- 1 u g 1 Jan 01 99999999999:00 x", false, "", "", false, 0, 0},
           {"-rw-r--r-- 1 u g 999999999999999999 Jan 01 2020 big", true, "big", "", false, 999999999999999999,
            EncodeDate(2020, 1, 1) + Mark},
           {"-rw-r--r-- 1 u g 9999999999999999999 Jan 01 2020 x", false, "", "", false, 0, 0},
           {"99999999999-10-24  01:05PM  1 x", false, "", "", false, 0, 0},
           {"03-10-24  99999999999:05PM  1 x", false, "", "", false, 0, 0},
           {"03-10-24  01:05PM  99999999999999999999 x", false, "", "", false, 0, 0}}) {
    SCOPED_TRACE(C.Line);
    TFTPListRec R;
    // A wrong result ends the whole test here, so the rows after it are not run; the fields of R
    // mean something only if the line was accepted.
    ASSERT_EQ(TFTPList::ParseLine(C.Line, Now, R), C.Entry);
    if (!C.Entry) continue;
    EXPECT_EQ(R.FileName, C.Name);
    EXPECT_EQ(R.LinkTarget, C.Link);
    EXPECT_EQ(R.Directory, C.Folder);
    EXPECT_EQ(R.FileSize, C.Size);
    // Times are counted in days, so 1e-9 is about 0.09 ms. The 999 ms mark is about 1.2e-5 of a
    // day, so an entry that lacks it fails.
    EXPECT_NEAR(R.FileTime, C.Time, 1e-9);
  }
}

// Machine-listing ("MLSD") lines: the name is everything after the facts'
// blank; a line that is not a sound entry fails (the listing is then not
// trusted), the folder itself and its parent are sound but no entries.
TEST(ListingParser, MachineLines) {
  // The three outcomes as ParseMachineLine reports them: Bad is a false result, Skipped a true
  // result with Listed cleared, Entry a true result with Listed set.
  enum Kind { Bad, Skipped, Entry };
  struct Case {
    std::string Line;
    Kind Want;
    std::string Name, Link;
    bool Folder;
    int64_t Size;
  };
  // All Entry rows share this moment. The row with the fraction ".123" does too: 123 ms is about
  // 1.4e-6 of a day, far above the tolerance below, so the fraction has to be dropped.
  const TDateTime When = EncodeDate(2023, 11, 14) + EncodeTime(22, 13, 27, 0);
  for (const Case& C : std::vector<Case>{
           {"type=file;size=12;modify=20231114221327;perm=r;unique=801g4; a b.txt", Entry, "a b.txt", "", false, 12},
           {"Type=File;Size=0;Modify=20231114221327.123; x", Entry, "x", "", false, 0},
           {"modify=20231114221327;type=dir;perm=el;  two", Entry, " two", "", true, 0},
           {"type=file;size=1;modify=20231114221327; semi;colon=eq.txt ", Entry, "semi;colon=eq.txt ", "", false, 1},
           {"type=file;size=1;modify=20231114221327; ..", Entry, "..", "", false, 1},  // the listing's gate drops it
           {"type=file;size=1;modify=20231114221327; a/b", Entry, "a/b", "", false, 1},  // and this
           {"type=OS.unix=slink:/etc/x;size=5;modify=20231114221327; l", Entry, "l", "/etc/x", false, 5},
           {"type=file;size=999999999999999999;modify=20231114221327; big", Entry, "big", "", false,
            999999999999999999},
           {"type=cdir;modify=20231114221327; /pub", Skipped, "", "", false, 0},
           {"type=pdir;modify=20231114221327; ..", Skipped, "", "", false, 0},
           {"type=file;size=1;modify=20231114221327;", Bad, "", "", false, 0},   // no blank, no name
           {"type=file;size=1;modify=20231114221327; ", Bad, "", "", false, 0},  // empty name
           {" x", Bad, "", "", false, 0},                                          // no facts
           {"type=file;modify=20231114221327; nosize", Bad, "", "", false, 0},
           {"size=1;modify=20231114221327; notype", Bad, "", "", false, 0},
           {"type=file;size=1; notime", Bad, "", "", false, 0},
           {"type=file;size=1;modify=20231114221327 x", Bad, "", "", false, 0},  // facts not closed by ";"
           {"type=file;;size=1;modify=20231114221327; x", Bad, "", "", false, 0},
           {"type=file;size;modify=20231114221327; x", Bad, "", "", false, 0},
           {"type=file;=1;size=1;modify=20231114221327; x", Bad, "", "", false, 0},
           {"type=file;size=1=2;modify=20231114221327; x", Bad, "", "", false, 0},
           {"type=file;size=1;size=2;modify=20231114221327; x", Bad, "", "", false, 0},
           {"type=file;type=dir;size=1;modify=20231114221327; x", Bad, "", "", false, 0},
           {"type=file;size=-1;modify=20231114221327; x", Bad, "", "", false, 0},
           {"type=file;size=9999999999999999999;modify=20231114221327; x", Bad, "", "", false, 0},
           {"type=file;size=1;modify=20231314221327; x", Bad, "", "", false, 0},  // month 13
           {"type=file;size=1;modify=20231114241327; x", Bad, "", "", false, 0},  // hour 24
           {"type=file;size=1;modify=2023111422132; x", Bad, "", "", false, 0},
           {"type=file;size=1;modify=20231114221327.; x", Bad, "", "", false, 0},
           {"type=file;size=1;modify=20231114221327.1x; x", Bad, "", "", false, 0},
           {"type=OS.unix=chr-13/29;size=0;modify=20231114221327; tty", Bad, "", "", false, 0}}) {
    SCOPED_TRACE(C.Line);
    TFTPListRec R;
    // Starts as true so that the parser has to clear it itself, for unsound lines as well as for
    // skipped ones.
    bool Listed = true;
    const bool Sound = TFTPList::ParseMachineLine(C.Line, R, Listed);
    ASSERT_EQ(Sound, C.Want != Bad);
    ASSERT_EQ(Listed, C.Want == Entry);
    if (C.Want != Entry) continue;
    EXPECT_EQ(R.FileName, C.Name);
    EXPECT_EQ(R.LinkTarget, C.Link);
    EXPECT_EQ(R.Directory, C.Folder);
    EXPECT_EQ(R.FileSize, C.Size);
    EXPECT_NEAR(R.FileTime, When, 1e-9);
    EXPECT_TRUE(R.TimeExact);
  }
  // One unsound line and the whole listing is not the folder's.
  TFTPList L;
  // The "cdir" line is sound but yields no item, and the extra line break at the end must not
  // count as an unsound line. That leaves "a" as the single item.
  L.Lines.SetText("type=cdir;modify=20231114221327; .\r\ntype=file;size=1;modify=20231114221327; a\r\n\r\n");
  ASSERT_TRUE(L.ParseMachineLines());
  ASSERT_EQ(L.Items.size(), 1u);
  EXPECT_EQ(L.Items[0].FileName, "a");
  // The first line is sound, the second has no facts. The parse must fail and also give up the "a"
  // it could read, along with the item left in L by the parse before.
  L.Lines.SetText("type=file;size=1;modify=20231114221327; a\r\nname\r\n");
  EXPECT_FALSE(L.ParseMachineLines());
  EXPECT_TRUE(L.Items.empty());
}

// A size field that is no plain number is an unknown size (-1): taken as 0
// the file would look empty, dropped it would look deleted. The same field
// through each parser that reads sizes as text.
TEST(ListingParser, SizesThatAreNoNumberAreUnknown) {
  // Blanks around the digits are allowed, signs are not. The limit is one of length and not of the
  // type: 9223372036854775807 still fits int64_t but has 19 digits and counts as unknown, while
  // the 18 digits of 999999999999999999 are kept.
  const std::vector<std::pair<std::string, int64_t>> Cases = {
      {"7", 7},   {" 12 ", 12},  {"0", 0},    {"-5", -1},  {"", -1}, {"12x", -1},
      {"?", -1},  {"1.5", -1},   {"+3", -1},  {"9223372036854775807", -1}, {"999999999999999999", 999999999999999999}};
  std::string S3Page = "<?xml version=\"1.0\"?><ListBucketResult><IsTruncated>false</IsTruncated>";
  std::string Ls;
  for (size_t I = 0; I < Cases.size(); ++I) {
    const std::string Name = "f" + std::to_string(I);
    EXPECT_EQ(TdmSyncFTP_Base::ListedSize(Cases[I].first), Cases[I].second) << "\"" << Cases[I].first << "\"";
    S3Page += "<Contents><Key>d/" + Name + "</Key><Size>" + Cases[I].first + "</Size></Contents>";
    // The columns of an ls line are separated by blanks, so an empty size or one with blanks in it
    // cannot be written as a column. Those two cases, "" and " 12 ", are tried in the other
    // parsers only.
    if (Cases[I].first.find(' ') == std::string::npos && !Cases[I].first.empty())
      Ls += "-rw-r--r-- 1 u g " + Cases[I].first + " 2020-01-02 03:04:05.000000000 +0000 " + Name + "\n";
  }
  std::vector<TIdFTPListItem> Items;
  TS3ListingPage Page;
  ASSERT_TRUE(ParseS3ListingPage(S3Page + "</ListBucketResult>", "d/", Items, Page, false));
  // Each case has its own Contents element, so Items[I] belongs to Cases[I]. The count is asserted
  // first because the loop below indexes Items by the number of cases.
  ASSERT_EQ(Items.size(), Cases.size());
  for (size_t I = 0; I < Cases.size(); ++I) EXPECT_EQ(Items[I].Size, Cases[I].second) << "S3 " << Cases[I].first;

  TdmSyncFTP_SSH B(false);
  B.ListedFolder = "/base";
  ASSERT_TRUE(B.ParseFullIsoListing(Ls));
  for (const TIdFTPListItem& I : B.DirectoryListing()->Items) {
    // The number in the name leads back to the case, as positions no longer match after the
    // left-out cases: "f2" is the second file in the ls text but the third case.
    const auto& C = Cases[std::stoul(I.FileName.substr(1))];
    EXPECT_EQ(I.Size, C.second) << "ls " << C.first;
  }
  // 11 cases less the two that were not written make 9 items. This also shows that a file with an
  // unreadable size is kept and not dropped, which the loop above would not notice.
  EXPECT_EQ(B.DirectoryListing()->Items.size(), Cases.size() - 2);
}

TEST(ListingParser, HeadersAndMissedFolders) {
  TFTPList L;
  L.Lines.SetText(
      ".:\ntotal 8\n"
      "drwxr-xr-x 2 u g 0 Jan 01 2020 .\n"
      "drwxr-xr-x 2 u g 0 Jan 01 2020 ..\n"
      "drwxr-xr-x 2 u g 0 Jan 01 2020 sub\n"
      "drwxr-xr-x 2 u g 0 Jan 01 2020 gone\n"
      "\n./sub:\n"
      "-rw-r--r-- 1 u g 1 Jan 01 2020 x\n"
      "\n./gone:\n"
      "\nsub/deep:\n"
      "-rw-r--r-- 1 u g 1 Jan 01 2020 y\n");
  // With the recursive flag a line ending in ":" starts a new folder, and the entries after it get
  // that folder as a prefix, without a leading "./".
  L.ParseLines(true);
  std::vector<std::string> Names;
  for (const TFTPListRec& R : L.Items) Names.push_back(R.FileName);
  // Items stay in the order of the text. "." and ".." are still among them at this stage, and
  // "sub/deep/y" is taken although no line announced "deep" as a folder.
  EXPECT_EQ(Names, (std::vector<std::string>{".", "..", "sub", "gone", "sub/x", "sub/deep/y"}));
  // "gone" is announced and has a header, but not even a "." below it. As this listing does show
  // "." entries, an empty block means that the folder could not be read.
  EXPECT_EQ(L.MissedFolders, std::vector<std::string>{"gone"});

  // Without "." entries an announced folder without entries may be empty.
  L.Lines.SetText("a\nsub:\n\nother:\n-rw-r--r-- 1 u g 1 Jan 01 2020 y\n");
  // The same object is parsed again, so this also checks that "gone" from the first text does not
  // linger in MissedFolders.
  L.ParseLines(true);
  EXPECT_TRUE(L.MissedFolders.empty());
  // Without the recursive flag a header is no header.
  L.Lines.SetText("sub:\n-rw-r--r-- 1 u g 1 Jan 01 2020 y\n");
  L.ParseLines(false);
  ASSERT_EQ(L.Items.size(), 1u);
  EXPECT_EQ(L.Items[0].FileName, "y");
}

// GoogleTest builds a new fixture for each test, so the settings, canned listings and recorded
// commands of Fake start afresh. In the names compared below a folder carries a trailing "/".
class RecursiveListing : public RemoteTest {
 protected:
  std::vector<std::string> Names() { return ListingNames(Fake); }
  FakeBackEnd Fake;
};

TEST_F(RecursiveListing, NamesThatCouldLeaveTheFolderAreLeftOut) {
  nettest::ProtocolLog Log(Dir);
  TFTPList L;
  using namespace std::string_literals;
  // The s suffix gives the string its full length. As a plain C string the text would end at the
  // NUL inside "a\0b", and the lines after it would not be tested.
  L.Lines.SetText(
      "-rw-r--r-- 1 u g 1 Jan 01 2020 ok\n"
      "-rw-r--r-- 1 u g 1 Jan 01 2020 ../x\n"
      "-rw-r--r-- 1 u g 1 Jan 01 2020 a/../../b\n"
      "-rw-r--r-- 1 u g 1 Jan 01 2020 a\0b\n"
      "-rw-r--r-- 1 u g 1 Jan 01 2020 sub/inner\n"
      "\n/etc:\n"
      "-rw-r--r-- 1 u g 1 Jan 01 2020 passwd\n"
      "\n..:\n"
      "-rw-r--r-- 1 u g 1 Jan 01 2020 up\n"
      "drwxr-xr-x 2 u g 0 Jan 01 2020 .\n"s);
  // Set by hand because no listing command runs here. CopyListItems goes by it: "sub/inner" is
  // kept in this pass and left out in the second one, where the flag is false.
  Fake.RecursiveRequested = true;
  L.ParseLines(true);
  Fake.CopyListItems(L, false, {}, {});
  // "a/../../b" goes down one folder and up two, so it ends outside. "passwd" and "up" are
  // harmless names in themselves but fall with their headers "/etc" and "..".
  EXPECT_EQ(Names(), (std::vector<std::string>{"ok", "sub/inner"}));
  // The NUL byte must show up as the four characters \x00, so that the message names the entry in
  // full and does not break off after "a".
  EXPECT_NE(Log.Text().find("left out (it could lead outside the listed folder): \"a\\x00b\""), std::string::npos);

  // In a listing that is not recursive a name holds no "/" at all.
  Fake.Listing.reset();
  Fake.RecursiveRequested = false;
  Fake.RecursiveComplete = false;
  L.ParseLines(false);
  Fake.CopyListItems(L, false, {}, {});
  // Parsed flat, the headers no longer add a prefix, so "passwd" and "up" are plain names in the
  // listed folder and pass. "sub/inner" now goes because of its slash, and "." is left out as
  // well.
  EXPECT_EQ(Names(), (std::vector<std::string>{"ok", "passwd", "up"}));
}

TEST_F(RecursiveListing, TextWithTheBasePath) {
  Fake.RecursiveRequested = true;
  // The header is an absolute path, like the "/etc" refused above, but it lies under the base path
  // given in the options. With "/home/u" taken off it becomes "a", so the file is listed as
  // "a/b.txt".
  Fake.ParseListingText(u"-rw-r--r-- 1 u g 1 Jan 01 2020 x\n\n/home/u/a:\n-rw-r--r-- 1 u g 1 Jan 01 2020 b.txt\n",
                        TListingOptions{u"/home/u", "", false});
  EXPECT_EQ(Names(), (std::vector<std::string>{"x", "a/b.txt"}));
  EXPECT_TRUE(Fake.ListingIsRecursive());
}

TEST_F(RecursiveListing, FolderByFolderUpToMinRecursionLevel) {
  // Depth counts from the listed folder: "/" is 0, "/docs" and "/other" are 1, "/docs/sub" is 2.
  Fake.MinRecursionLevel = 2;
  Fake.FTPConnect(0, true, false);
  // Plain holds the fake server's answers to non-recursive commands by folder, Recursive those to
  // recursive ones. A folder asked for in the wrong way would not get the text meant for it.
  Fake.Plain["/"] =
      "-rw-r--r-- 1 u g 1 Jan 01 2020 a.txt\n"
      "drwxr-xr-x 2 u g 0 Jan 01 2020 docs\n"
      "drwxr-xr-x 2 u g 0 Jan 01 2020 locked\n"
      "drwxr-xr-x 2 u g 0 Jan 01 2020 other\n";
  Fake.Plain["/docs"] = "-rw-r--r-- 1 u g 1 Jan 01 2020 x\ndrwxr-xr-x 2 u g 0 Jan 01 2020 sub\n";
  // The header "./deeper:" is relative to the folder this command lists, so "z" must come out with
  // both parts joined, as "docs/sub/deeper/z".
  Fake.Recursive["/docs/sub"] =
      "-rw-r--r-- 1 u g 1 Jan 01 2020 y\ndrwxr-xr-x 2 u g 0 Jan 01 2020 deeper\n\n./deeper:\n"
      "-rw-r--r-- 1 u g 1 Jan 01 2020 z\n";
  Fake.Plain["/other"] = "-rw-r--r-- 1 u g 1 Jan 01 2020 o\n";
  // One folder that cannot be entered must not end the walk: "locked/" stays in the result as an
  // entry, no LIST is sent for it, and "/other" is still listed after it.
  Fake.Unenterable.insert("/locked");
  Fake.FTPListDirectory("", 0, true, true, true);
  // The entries of a folder come first, then the contents of its subfolders one after another, so
  // everything below "docs" stands before "other/o".
  EXPECT_EQ(Names(), (std::vector<std::string>{"a.txt", "docs/", "locked/", "other/", "docs/x", "docs/sub/",
                                               "docs/sub/y", "docs/sub/deeper/", "docs/sub/deeper/z", "other/o"}));
  EXPECT_TRUE(Fake.ListingIsRecursive());
  // However deep the walk went, it has to end in the folder it was started for, since later
  // commands may depend on the current folder.
  EXPECT_EQ(Fake.CurrentFolder, "/");
  // Depths 0 and 1 are listed plainly, depth 2 with one recursive command.
  std::vector<std::string> Lists;
  for (const std::string& C : Fake.Commands)
    if (C.compare(0, 5, "LIST ") == 0) Lists.push_back(C);
  EXPECT_EQ(Lists, (std::vector<std::string>{"LIST LIST -al /", "LIST LIST -al /docs", "LIST LIST -alR /docs/sub",
                                             "LIST LIST -al /other"}));
  ASSERT_TRUE(Fake.Listing->FolderList);
  // Just the folder that failed is recorded, with the server's reason. The size and the message
  // are asserted before they are used, as a failed check would otherwise lead to an invalid
  // access.
  ASSERT_EQ(Fake.Listing->FolderList->size(), 1u);
  const TListingFolder& Failed = (*Fake.Listing->FolderList)[0];
  EXPECT_EQ(Failed.Path, "/locked");
  ASSERT_TRUE(Failed.Message);
  EXPECT_NE(Failed.Message->find("Permission denied"), std::string::npos);
}

TEST_F(RecursiveListing, PlainModesNeverRecurse) {
  Fake.FTPConnect(0, true, false);
  // Mode 1 is the plain "LIST -al", as the table in ListingCommands shows. A truncated answer must
  // then surface as an exception after a single command, with no second attempt folder by folder.
  Fake.Settings.ListCommand = 1;
  Fake.TruncateEverything = true;
  EXPECT_THROW(Fake.FTPListDirectory("", 0, true, true, true), ENxFTPIncomplete);
  EXPECT_EQ(Fake.Commands, (std::vector<std::string>{"LIST LIST -al /"}));
  // Without KeepListMode a recursive mode is listed plainly too.
  Fake.Commands.clear();
  Fake.TruncateEverything = false;
  // Mode 2 would normally send "LIST -alR". The last argument of the call below is false, so the
  // "R" has to be missing from the recorded command.
  Fake.Settings.ListCommand = 2;
  Fake.Plain["/"] = "-rw-r--r-- 1 u g 1 Jan 01 2020 a\n";
  Fake.FTPListDirectory("", 0, true, true, false);
  EXPECT_EQ(Fake.Commands, (std::vector<std::string>{"LIST LIST -al /"}));
}

TEST_F(RecursiveListing, ListingCommands) {
  struct Case {
    int32_t Mode;
    bool WithProfile, Subfolders;
    std::string Command;
    bool Recursive;
  };
  // The custom command is stored with its "R". Where no recursion is wanted, as in mode 3 or in
  // mode 4 for a profile without subfolders, the "R" alone is removed: "LS -alR" becomes "LS -al".
  SetMain("FTPCommand", "LS -alR");
  for (const Case& C : std::vector<Case>{{1, false, true, "LIST -al", false},
                                         {2, false, true, "LIST -alR", true},
                                         {3, false, true, "LS -al", false},
                                         {4, false, true, "LS -alR", true},
                                         {4, true, false, "LS -al", false},
                                         {0, true, false, "LIST -al", false},
                                         {5, false, true, "LIST -alR", true},
                                         {5, true, true, "LS -alR", true},
                                         {7, false, true, "LIST", false},
                                         {6, false, true, "LIST -alR", true}}) {
    SCOPED_TRACE(C.Mode);
    TestRunProfile P;
    P.Subfolders = C.Subfolders;
    // Starts as the opposite of the expected value, so the row fails if GetFTPListCommand leaves
    // it unset.
    bool Recursive = !C.Recursive;
    WideString Command;
    // Rows without a profile pass null, so their Subfolders value has no effect. Mode 5 depends on
    // this: it gives "LIST -alR" for null but the custom "LS -alR" with a profile.
    GetFTPListCommand(Command, C.Mode, Recursive, C.WithProfile ? &P : nullptr);
    EXPECT_EQ(WideToUtf8(Command), C.Command);
    EXPECT_EQ(Recursive, C.Recursive);
  }
  for (const auto& [In, Out] :
       std::vector<std::pair<int32_t, int32_t>>{{-1, 7}, {0, 1}, {2, 1}, {3, 3}, {4, 3}, {5, 7}}) {
    // The mode is changed in place, hence the copy. Modes 2 and 4 fall back to 1 and 3, which keep
    // the same command without the "R"; 5 and -1 end at 7, the bare "LIST".
    int32_t Mode = In;
    NonRecursiveListingMode(Mode);
    EXPECT_EQ(Mode, Out) << In;
  }
}

}  // namespace
