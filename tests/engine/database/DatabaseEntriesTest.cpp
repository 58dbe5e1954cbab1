// Entry records of the SQLite database: stored paths and their parents,
// finding, reading, changing, listing, deleting subtrees, counting, scanning
// and the dump.
#include <algorithm>
#include <stdexcept>
#include <unordered_set>
#include <vector>

#include "tests/engine/database/DatabaseFixture.h"

using namespace dbtest;
using testsupport::ReadFile;
using testsupport::WriteFile;

namespace {

int32_t Add(tIBOSyncDatabase& Db, const std::string& Path, int32_t Flags2 = 0) {
  tDatabaseRec Rec;
  Rec.Vol(2).Flags = Flags2;
  return Db.AddRecord(Utf8ToWide(Path), Rec, true);
}

int32_t Find(tIBOSyncDatabase& Db, const std::string& Path) {
  WideString P = Utf8ToWide(Path);
  return Db.FindRecord(P, true);
}

}  // namespace

TEST_F(DatabaseTest, PathsAreStoredUnderTheirParents) {
  Open();
  const int32_t Doc = Add(*Db, "docs/a.txt");
  ASSERT_GT(Doc, 0);
  WideString Path = u"docs/a.txt";
  EXPECT_EQ(Db->FindRecord(Path, true), Doc);
  EXPECT_EQ(Path, u"/docs/a.txt");  // the caller's path gets its "/"
  EXPECT_EQ(Db->FindEntry(Doc), "/docs/a.txt");

  const int32_t C = Add(*Db, "/a/b/c.txt");
  const int32_t A = Find(*Db, "/a"), B = Find(*Db, "/a/b");
  ASSERT_GT(A, 0);
  ASSERT_GT(B, 0);
  tDatabaseRec Rec;
  ASSERT_TRUE(Db->ReadEntryByID(C, Rec));
  EXPECT_EQ(Rec.ParentID, B);
  ASSERT_TRUE(Db->ReadEntryByID(B, Rec));
  EXPECT_EQ(Rec.ParentID, A);
  for (int32_t V = 1; V <= kDBVolumeCount; ++V) EXPECT_EQ(Rec.Vol(V).Flags, 7);  // no side known: all five
  ASSERT_TRUE(Db->ReadEntryByID(A, Rec));
  EXPECT_EQ(Rec.ParentID, 0);  // top level: NULL in the file
  EXPECT_EQ(Rec.PathName, u"/a");
  Db->Commit();
  EXPECT_EQ(Query(File, "SELECT PARENTID FROM ENTRIES WHERE PATHNAME='/a'"), "<null>");

  // Letter case makes two entries; a run of backslashes is one.
  const int32_t Lower = Add(*Db, "/x.txt"), Upper = Add(*Db, "/X.txt");
  EXPECT_GT(Lower, 0);
  EXPECT_GT(Upper, 0);
  EXPECT_NE(Lower, Upper);
  EXPECT_EQ(Find(*Db, "/X.txt"), Upper);
  const int32_t Slashes = Add(*Db, "/p\\\\\\q");
  EXPECT_EQ(Db->FindEntry(Slashes), "/p\\q");
  EXPECT_EQ(Find(*Db, ""), -1);
  EXPECT_EQ(Find(*Db, "/missing"), 0);
  EXPECT_THROW(Db->FindEntry(99999), EDBException);
}

TEST_F(DatabaseTest, PathLengthAndRecordTypeAreChecked) {
  Open();
  const std::string Base = "/" + std::string(599, 'n');
  EXPECT_GT(Add(*Db, Base), 0);  // 600 bytes
  try {
    Add(*Db, Base + "n");
    ADD_FAILURE() << "601 bytes stored";
  } catch (const EDBException& E) {
    EXPECT_EQ(std::string(E.what()).rfind("DB exception (path too long): ", 0), 0u);
  }
  tDatabaseRec Rec;
  Rec.RecordType = rtMD5;
  EXPECT_THROW(Db->AddRecord(u"/t", Rec, true), EDBException);
  Rec.RecordType = rtMain;
  EXPECT_THROW(Db->AddRecord(u"", Rec, true), EDBException);  // no path for a new entry
  EXPECT_EQ(Db->Count(), 1);
}

TEST_F(DatabaseTest, ChangesKeepOrMoveTheEntry) {
  Open();
  const int32_t ID = Add(*Db, "/dir/f.txt");
  tDatabaseRec Rec;
  ASSERT_TRUE(Db->ReadEntryByID(ID, Rec));
  Rec.Vol(2).FileSize = 77;
  Rec.OrigName(2) = u"f.txt.zip";
  // Without a path: names and data change, path and parent stay.
  EXPECT_EQ(Db->UpdateRecord(u"", ID, Rec, true), ID);
  tDatabaseRec Back;
  ASSERT_TRUE(Db->ReadEntryByID(ID, Back));
  EXPECT_EQ(Back.PathName, u"/dir/f.txt");
  EXPECT_EQ(Back.ParentID, Rec.ParentID);
  EXPECT_EQ(Back.Vol(2).FileSize, 77);
  EXPECT_EQ(Back.OrigName(2), u"f.txt.zip");
  // With a path: the data is written too, and the entry moves.
  Rec.Vol(2).FileSize = 88;
  EXPECT_EQ(Db->UpdateRecord(u"/other/g.txt", ID, Rec, true), ID);
  ASSERT_TRUE(Db->ReadEntryByID(ID, Back));
  EXPECT_EQ(Back.PathName, u"/other/g.txt");
  EXPECT_EQ(Back.ParentID, Find(*Db, "/other"));
  EXPECT_EQ(Back.Vol(2).FileSize, 88);
  // A new record for a stored path changes that entry instead of failing.
  tDatabaseRec Fresh;
  Fresh.Vol(1).FileSize = 5;
  EXPECT_EQ(Db->AddRecord(u"/other/g.txt", Fresh, true), ID);
  EXPECT_EQ(Fresh.FileID, ID);
  ASSERT_TRUE(Db->ReadEntryByID(ID, Back));
  EXPECT_EQ(Back.Vol(1).FileSize, 5);
  // An ID that is not stored writes nothing.
  Fresh.FileID = 99999;
  EXPECT_EQ(Db->UpdateRecord(u"", 99999, Fresh, true), 0);
}

// An update with a path writes the data, and the path and parent only where
// they change: the same path, a path that differs only in letter case, the
// same name in another folder, and an ID that is not stored.
TEST_F(DatabaseTest, UpdatesWithAPathKeepOrChangeItExactly) {
  Open();
  const int32_t ID = Add(*Db, "/dir/f.txt");
  const int32_t Dir = Find(*Db, "/dir");
  ASSERT_GT(Add(*Db, "/Dir/x.txt"), 0);
  struct Case {
    const char* Path;
    int32_t FileID;
    int32_t Want;
    const char* StoredPath;
    const char* Parent;
  };
  const Case Cases[] = {{"/dir/f.txt", ID, ID, "/dir/f.txt", "/dir"},
                        {"/dir/F.txt", ID, ID, "/dir/F.txt", "/dir"},
                        {"/Dir/F.txt", ID, ID, "/Dir/F.txt", "/Dir"},
                        {"/dir/f.txt", ID, ID, "/dir/f.txt", "/dir"},
                        {"/dir/f.txt", 99999, 0, "/dir/f.txt", "/dir"}};
  int64_t Size = 0;
  for (const Case& C : Cases) {
    SCOPED_TRACE(std::string(C.Path) + " as " + std::to_string(C.FileID));
    tDatabaseRec Rec;
    ASSERT_TRUE(Db->ReadEntryByID(ID, Rec));
    Rec.FileID = C.FileID;
    Rec.Vol(2).FileSize = ++Size;
    EXPECT_EQ(Db->UpdateRecord(Utf8ToWide(C.Path), C.FileID, Rec, true), C.Want);
    tDatabaseRec Back;
    ASSERT_TRUE(Db->ReadEntryByID(ID, Back));
    EXPECT_EQ(Back.PathName, Utf8ToWide(C.StoredPath));
    EXPECT_EQ(Back.ParentID, Find(*Db, C.Parent));
    EXPECT_EQ(Back.Vol(2).FileSize, C.Want == 0 ? Size - 1 : Size);
    EXPECT_EQ(Find(*Db, C.StoredPath), ID);
  }
  EXPECT_EQ(Find(*Db, "/dir"), Dir);
}

// Rows of a listing read their entries a folder at a time: every answer is
// the one the look-up by path gives, also after writes that change, move,
// add or delete entries of the folder read, and for an entry whose parent
// link is missing; the same for a path given in its stored form.
TEST_F(DatabaseTest, EntriesOfAListingMatchTheLookUpByPath) {
  Open();
  for (const char* P : {"/d/a", "/d/b", "/d/c", "/d/sub/x", "/top", "/e/only"}) ASSERT_GT(Add(*Db, P), 0);
  const auto Same = [&](const std::string& Path, const char* When) {
    SCOPED_TRACE(Path + " " + When);
    tDatabaseRec ByPath;
    const int32_t Looked = Db->ReadEntry(Utf8ToWide(Path), ByPath, true);
    for (const bool Stored : {false, true}) {
      if (Stored && !IsPlainStoredPath(Path)) continue;
      SCOPED_TRACE(Stored ? "stored form" : "wide form");
      tDatabaseRec ByListing;
      const int32_t Listed = Stored ? Db->ReadEntryOfListingStored(Path, ByListing)
                                    : Db->ReadEntryOfListing(Utf8ToWide(Path), ByListing, true);
      EXPECT_EQ(Listed, Looked);
      if (Looked <= 0) continue;
      EXPECT_EQ(ByListing.PathName, ByPath.PathName);
      EXPECT_EQ(ByListing.ParentID, ByPath.ParentID);
      for (int32_t V = 1; V <= kDBVolumeCount; ++V) {
        EXPECT_EQ(ByListing.Vol(V).Flags, ByPath.Vol(V).Flags);
        EXPECT_EQ(ByListing.Vol(V).FileSize, ByPath.Vol(V).FileSize);
        EXPECT_EQ(ByListing.OrigName(V), ByPath.OrigName(V));
      }
    }
  };
  const std::vector<std::string> Paths = {"/d/a", "d/b", "/d/c", "/d/sub", "/d/sub/x", "/d/new", "/top",
                                          "/e/only", "/e/gone", "", "/"};
  for (const std::string& P : Paths) Same(P, "as stored");

  // Written while the folder's entries are read: changed data, a move out of
  // the folder, a new entry, a deletion.
  tDatabaseRec Rec;
  const int32_t A = Db->ReadEntryOfListing(u"/d/a", Rec, true);
  Rec.Vol(2).FileSize = 4242;
  ASSERT_EQ(Db->UpdateRecord(u"", A, Rec, true), A);
  const int32_t B = Db->ReadEntryOfListing(u"/d/b", Rec, true);
  ASSERT_EQ(Db->UpdateRecord(u"/e/b", B, Rec, true), B);
  tDatabaseRec Fresh;
  Fresh.Vol(1).FileSize = 9;
  ASSERT_GT(Db->AddRecord(u"/d/new", Fresh, true), 0);
  Db->DeleteChildEntries(u"/d/sub", true);
  for (const std::string& P : Paths) Same(P, "after writes");
  for (const char* P : {"/e/b", "/d/b"}) Same(P, "after the move");
  tDatabaseRec Back;
  EXPECT_EQ(Db->ReadEntryOfListing(u"/d/a", Back, true), A);
  EXPECT_EQ(Back.Vol(2).FileSize, 4242);
  EXPECT_EQ(Db->ReadEntryOfListing(u"/d/b", Back, true), 0);

  // An entry whose parent link is lost is still found by its path.
  Db->Commit();
  Db->CloseDB(false, false, 0);
  Exec(File, "UPDATE ENTRIES SET PARENTID=NULL WHERE PATHNAME='/d/c';");
  Open();
  Same("/d/a", "parent link lost");
  Same("/d/c", "parent link lost");
}

// The entries are read ahead from the open on, on a reader of their own:
// every answer of a listing row is the look-up by path's, whether the run's
// writes come while the reader reads or once it is done, and a write that
// drops what was read (a removed subtree) leaves the rows read again.
TEST_F(DatabaseTest, EntriesReadAheadAtTheOpenMatchTheLookUpByPath) {
  Open();
  for (const char* P : {"/d/a", "/d/b", "/d/c", "/d/sub/x", "/top"}) ASSERT_GT(Add(*Db, P), 0);
  Db->CloseDB(false, false, 0);
  const std::string Saved = ReadFile(File);
  enum TWrite { wNone, wChange, wMove, wAdd, wRemoveBelow };
  const std::vector<std::string> Paths = {"/d/a", "/d/b", "/d/c", "/d/sub", "/d/sub/x", "/d/new", "/e/b", "/top"};
  for (const bool WaitFirst : {false, true}) {
    for (const TWrite W : {wNone, wChange, wMove, wAdd, wRemoveBelow}) {
      SCOPED_TRACE(std::string(WaitFirst ? "read ahead done, " : "") + "write " + std::to_string(W));
      WriteFile(File, Saved);
      Open();
      const int64_t Passes = Db->EntryPasses;
      if (WaitFirst) Db->FinishReadAhead();
      tDatabaseRec Rec;
      if (W == wChange || W == wMove) {
        const int32_t ID = Find(*Db, W == wChange ? "/d/a" : "/d/b");
        ASSERT_TRUE(Db->ReadEntryByID(ID, Rec));
        Rec.Vol(2).FileSize = 4242;
        ASSERT_EQ(Db->UpdateRecord(W == wMove ? u"/e/b" : u"", ID, Rec, true), ID);
      } else if (W == wAdd) {
        Rec.Vol(1).FileSize = 9;
        ASSERT_GT(Db->AddRecord(u"/d/new", Rec, true), 0);
      } else if (W == wRemoveBelow) {
        Db->DeleteChildEntries(u"/d/sub", true);
      }
      for (const std::string& P : Paths) {
        SCOPED_TRACE(P);
        tDatabaseRec ByPath, ByListing, ByStored;
        const int32_t Looked = Db->ReadEntry(Utf8ToWide(P), ByPath, true);
        EXPECT_EQ(Db->ReadEntryOfListing(Utf8ToWide(P), ByListing, true), Looked);
        EXPECT_EQ(Db->ReadEntryOfListingStored(P, ByStored), Looked);
        if (Looked <= 0) continue;
        for (const tDatabaseRec* Got : {&ByListing, &ByStored}) {
          EXPECT_EQ(Got->PathName, ByPath.PathName);
          EXPECT_EQ(Got->Vol(1).FileSize, ByPath.Vol(1).FileSize);
          EXPECT_EQ(Got->Vol(2).FileSize, ByPath.Vol(2).FileSize);
        }
      }
      // Once the reader is done, its read is the one pass of the rows.
      if (WaitFirst) {
        EXPECT_EQ(Db->EntryPasses - Passes, 1);
      }
      std::vector<std::pair<int32_t, std::string>> OnePass = Db->ChildEntryPathsOf({u"/d"}, {});
      std::vector<std::pair<int32_t, std::string>> ByFolder = Db->tSyncDatabase::ChildEntryPathsOf({u"/d"}, {});
      std::sort(OnePass.begin(), OnePass.end());
      std::sort(ByFolder.begin(), ByFolder.end());
      EXPECT_EQ(OnePass, ByFolder);
      Db->CloseDB(false, false, 0);
    }
  }
}

// Only paths that cleaning and the entries' keys leave as they are count as
// plain stored paths.
TEST(StoredPathTest, PlainPathsAreThoseLeftAsTheyAre) {
  struct Case {
    const char* Path;
    bool Plain;
  };
  for (const Case& C : {Case{"/a", true}, Case{"/d/sub/x.txt", true}, Case{"/.hidden/.x", true},
                        Case{"/a\\b", true}, Case{"", false}, Case{"/", false}, Case{"a/b", false},
                        Case{"//a", false}, Case{"/a//b", false}, Case{"/a/../b", false}, Case{"/a/..", false},
                        Case{"/a:b", false}, Case{"/a\\\\b", false}, Case{"/\xc3\xa9t\xc3\xa9", false}}) {
    EXPECT_EQ(IsPlainStoredPath(C.Path), C.Plain) << C.Path;
  }
}

// A folder read at once holds entries stored in any order, with names that
// sort apart in bytes and in letters, and stored names of their own; each
// row gets its own entry, and an entry written since it was read (by ID or
// by path) is read again.
TEST_F(DatabaseTest, EntriesOfALargeFolderAreEachTheirOwn) {
  Open();
  std::vector<std::string> Names;
  for (int I = 0; I < 120; ++I) Names.push_back("f" + std::to_string(I * 7919 % 1000));
  for (const char* N : {"a b", "a-b", "a", "A", "\xc3\xa9t\xc3\xa9", "z\xe2\x80\x93", "a.b"}) Names.push_back(N);
  std::vector<int32_t> IDs;
  for (size_t K = 0; K < Names.size(); ++K) {
    tDatabaseRec Rec;
    Rec.Vol(2).FileSize = static_cast<int64_t>(K) + 1;
    Rec.Vol(1).Flags = 7;
    if (K % 5 == 0) Rec.OrigName(2) = Utf8ToWide(Names[K] + ".zip");
    IDs.push_back(Db->AddRecord(Utf8ToWide("/big/" + Names[K]), Rec, true));
    ASSERT_GT(IDs.back(), 0) << Names[K];
  }
  const auto Check = [&](size_t K, int64_t Size) {
    SCOPED_TRACE(Names[K]);
    tDatabaseRec Rec;
    EXPECT_EQ(Db->ReadEntryOfListing(Utf8ToWide("/big/" + Names[K]), Rec, true), IDs[K]);
    EXPECT_EQ(Rec.PathName, Utf8ToWide("/big/" + Names[K]));
    EXPECT_EQ(Rec.Vol(2).FileSize, Size);
    EXPECT_EQ(Rec.Vol(1).Flags, 7);
    EXPECT_EQ(Rec.OrigName(2), K % 5 == 0 ? Utf8ToWide(Names[K] + ".zip") : WideString());
    EXPECT_EQ(Rec.ParentID, Find(*Db, "/big"));
  };
  for (size_t K = Names.size(); K-- > 0;) Check(K, static_cast<int64_t>(K) + 1);
  // Every third entry changed by ID, every seventh moved within the folder
  // by path, while the folder's entries are held.
  tDatabaseRec Rec;
  ASSERT_GT(Db->ReadEntryOfListing(u"/big/a", Rec, true), 0);
  for (size_t K = 0; K < Names.size(); K += 3) {
    ASSERT_TRUE(Db->ReadEntryByID(IDs[K], Rec));
    Rec.Vol(2).FileSize = 5000 + static_cast<int64_t>(K);
    ASSERT_EQ(Db->UpdateRecord(u"", IDs[K], Rec, true), IDs[K]);
  }
  for (size_t K = 0; K < Names.size(); ++K) Check(K, K % 3 == 0 ? 5000 + static_cast<int64_t>(K) : static_cast<int64_t>(K) + 1);
  ASSERT_TRUE(Db->ReadEntryByID(IDs[1], Rec));
  ASSERT_EQ(Db->UpdateRecord(u"/big/moved", IDs[1], Rec, true), IDs[1]);
  tDatabaseRec Back;
  EXPECT_EQ(Db->ReadEntryOfListing(Utf8ToWide("/big/" + Names[1]), Back, true), 0);
  EXPECT_EQ(Db->ReadEntryOfListing(u"/big/moved", Back, true), IDs[1]);
  Check(2, 3);
}

// The rows of a run's listings, folder after folder, are answered from one
// read of the whole file, kept across commits; writes are seen as they are
// made, and once a deletion has forgotten what was read, the rest is read
// folder by folder again.
TEST_F(DatabaseTest, EntriesOfManyFoldersComeFromOneRead) {
  Open();
  // The read made ahead since the open is the one the rows count on.
  Db->FinishReadAhead();
  std::vector<std::string> Paths;
  for (int F = 0; F < 30; ++F)
    for (const char* N : {"a", "b", "c"}) Paths.push_back("/f" + std::to_string(F) + "/" + N);
  for (const std::string& P : Paths) ASSERT_GT(Add(*Db, P), 0);
  const auto ReadAll = [&](int64_t Size) {
    for (const std::string& P : Paths) {
      tDatabaseRec Rec;
      ASSERT_GT(Db->ReadEntryOfListing(Utf8ToWide(P), Rec, true), 0) << P;
      if (P == "/f3/b") {
        EXPECT_EQ(Rec.Vol(2).FileSize, Size);
      }
    }
  };
  Db->Commit();
  ReadAll(0);
  EXPECT_EQ(Db->ListingReads, 1);
  tDatabaseRec Rec;
  const int32_t ID = Db->ReadEntryOfListing(u"/f3/b", Rec, true);
  Rec.Vol(2).FileSize = 31;
  ASSERT_EQ(Db->UpdateRecord(u"", ID, Rec, true), ID);
  Db->Commit();
  ReadAll(31);
  EXPECT_EQ(Db->ListingReads, 1);
  Db->DeleteChildEntries(u"/f29", true);
  Paths.resize(Paths.size() - 3);
  ReadAll(31);
  EXPECT_EQ(Db->ListingReads, 1 + 29);
  tDatabaseRec Gone;
  EXPECT_EQ(Db->ReadEntryOfListing(u"/f29/a", Gone, true), 0);
}

// The read of every entry goes through a small page cache, and the run's
// cache is as large as before afterwards: changes to more pages than the
// small cache holds stay off the file until the commit, and the commit
// writes them.
TEST_F(DatabaseTest, ChangesAfterTheWholeReadStayOffTheFileUntilTheCommit) {
  Open();
  Db->CloseDB(false, false, 0);
  // About 4 MB of entries (twice the read's cache), written as a run would
  // have left them.
  constexpr int kEntries = 7000;
  Exec(File, "WITH RECURSIVE N(I) AS (SELECT 1 UNION ALL SELECT I + 1 FROM N WHERE I < " + std::to_string(kEntries) +
                 ") INSERT INTO ENTRIES (ID, PATHNAME, PARENTID, UPDATED, DATA) SELECT I, '/f' || I || '-' || "
                 "printf('%.300c', 'x'), NULL, '2020-01-01 00:00:00.000', zeroblob(210) FROM N;");
  const auto PathOf = [](int I) { return Utf8ToWide("/f" + std::to_string(I) + "-" + std::string(300, 'x')); };
  Open();
  // The rows below are answered from the whole read (made ahead since the
  // open), not by path.
  Db->FinishReadAhead();
  tDatabaseRec Rec;
  ASSERT_EQ(Db->ReadEntryOfListing(PathOf(1), Rec, true), 1);
  EXPECT_EQ(Db->EntryPasses, 1);
  const std::string Before = testsupport::ReadFile(File);
  for (int I = 1; I <= kEntries; ++I) {
    ASSERT_EQ(Db->ReadEntryOfListing(PathOf(I), Rec, true), I);
    Rec.Vol(2).FileSize = I;
    ASSERT_EQ(Db->UpdateRecord(u"", I, Rec, true), I);
  }
  EXPECT_TRUE(testsupport::ReadFile(File) == Before) << "changed pages went to the file before the commit";
  Db->Commit();
  EXPECT_EQ(QueryInt(File, "SELECT count(*) FROM ENTRIES WHERE length(DATA) = 210;"), kEntries);
  Reopen();
  for (const int I : {1, kEntries / 2, kEntries}) {
    ASSERT_EQ(Db->ReadEntryOfListing(PathOf(I), Rec, true), I);
    EXPECT_EQ(Rec.Vol(2).FileSize, I);
  }
}

TEST_F(DatabaseTest, ChildrenAreListedInNameOrder) {
  Open();
  for (const char* P : {"/top/b", "/top/A", "/top/a", "/top/c/deep", "/z"}) ASSERT_GT(Add(*Db, P), 0);
  int32_t ID = 0;
  EXPECT_THROW(Db->NextChildEntry(ID), EDBException);  // "Cursor not active"
  const auto List = [&](const WideString& Folder) {
    std::vector<std::string> Names;
    for (int32_t Child = Db->FirstChildEntry(Folder, true); Child > 0;) {
      Names.push_back(Db->FindEntry(Child));
      if (!Db->NextChildEntry(Child)) break;
    }
    return Names;
  };
  EXPECT_EQ(List(u"/top/"), (std::vector<std::string>{"/top/A", "/top/a", "/top/b", "/top/c"}));
  EXPECT_EQ(List(u"/"), (std::vector<std::string>{"/top", "/z"}));
  EXPECT_EQ(List(u""), (std::vector<std::string>{"/top", "/z"}));
  EXPECT_EQ(Db->FirstChildEntry(u"/nowhere", true), -1);  // no entry
  EXPECT_EQ(Db->FirstChildEntry(u"/top/b", true), 0);     // a file: no children
  ID = 42;
  EXPECT_FALSE(Db->NextChildEntry(ID));
  EXPECT_EQ(ID, 42);
  // The children with their paths at once, as the listing and FindEntry
  // give them one by one.
  for (const WideString Folder : {u"/top/", u"/top", u"/", u"", u"/nowhere", u"/top/b"}) {
    std::vector<std::string> Paths;
    for (const auto& [Child, Path] : Db->ChildEntryPaths(Folder)) {
      EXPECT_EQ(Db->FindEntry(Child), Path);
      Paths.push_back(Path);
    }
    std::vector<std::string> Expected;
    if (Db->FirstChildEntry(Folder, true) > 0) Expected = List(Folder);
    EXPECT_EQ(Paths, Expected) << WideToUtf8(Folder);
  }
}

// A set of stored paths answers byte for byte: a path added twice is there
// once, a prefix, a longer path, another letter case or an unfinished name
// is not its neighbour, and adding after sealing takes the set back to
// unsealed until it is sealed again.
TEST(StoredPathSet, HoldsExactlyThePathsAdded) {
  TStoredPathSet Set;
  Set.Reserve(4, 16);
  for (const char* P : {"/b/c", "/a", "/a/b", "/b/c", "/\xC3\xBC", "", "/ab"}) Set.Add(P);
  EXPECT_THROW((void)Set.Contains("/a"), std::logic_error);
  Set.Seal();
  EXPECT_EQ(Set.Size(), 6u);
  struct Case {
    const char* Path;
    bool In;
  };
  for (const Case& C : {Case{"/a", true}, {"/a/b", true}, {"/ab", true}, {"/b/c", true}, {"", true},
                        {"/\xC3\xBC", true}, {"/A", false}, {"/a/", false}, {"/b", false}, {"/b/c/d", false},
                        {"/\xC3", false}, {"/aa", false}, {"/z", false}})
    EXPECT_EQ(Set.Contains(C.Path), C.In) << C.Path;
  Set.Add("/z");
  EXPECT_THROW((void)Set.Contains("/z"), std::logic_error);
  Set.Seal();
  EXPECT_TRUE(Set.Contains("/z"));
  EXPECT_TRUE(Set.Contains("/a/b"));
  const TStoredPathSet Listed = {"/y", "/x", "/y"};
  EXPECT_EQ(Listed.Size(), 2u);
  EXPECT_TRUE(Listed.Contains("/x") && Listed.Contains("/y") && !Listed.Contains("/"));
  EXPECT_FALSE(TStoredPathSet().Contains(""));
}

// The children of many folders in one pass are those that the folders give
// one by one: an entry whose parent link leads nowhere is nobody's child, an
// entry whose parent was cleared is one of the top level, and the folder
// paths are taken as FindRecord takes them. Once the listings have read
// every entry, that read answers, with what was written since (entries
// moved, added, a folder renamed) as it is stored now; after a deletion the
// file is read again.
TEST_F(DatabaseTest, ChildrenOfManyFoldersInOnePassAreThoseOfEachFolder) {
  Open();
  for (const char* P : {"/top/b", "/top/A", "/top/c/deep", "/top/c/other", "/z", "/lost/x", "/cleared/y"})
    ASSERT_GT(Add(*Db, P), 0);
  for (int I = 0; I < 40; ++I) ASSERT_GT(Add(*Db, "/top/c/deep/n" + std::to_string(I)), 0);
  Db->CloseDB(false, false, 0);
  Exec(File, "UPDATE ENTRIES SET PARENTID=987654 WHERE PATHNAME='/lost/x';"
             "UPDATE ENTRIES SET PARENTID=NULL WHERE PATHNAME='/cleared/y';");
  Open();
  // The first listing row below takes the read made ahead since the open.
  Db->FinishReadAhead();
  struct Case {
    std::vector<WideString> Folders;
    TStoredPathSet Except;
  };
  const auto SameAsByFolder = [&](const char* State) {
    for (const Case& C :
         std::vector<Case>{{{u"", u"top", u"/top/c/", u"/lost", u"/nowhere", u"/top/b", u"/moved"}, {}},
                           {{u"/"}, {"/z"}},
                           {{u"/top/c", u"/top", u"/top/c/deep"}, {"/top/c/other", "/top/A", "/top/c/deep/n3"}},
                           {{u"/top/c/deep", u"/moved/deep"}, {}},
                           {{}, {}}}) {
      std::vector<std::pair<int32_t, std::string>> OnePass = Db->ChildEntryPathsOf(C.Folders, C.Except);
      std::vector<std::pair<int32_t, std::string>> ByFolder =
          Db->tSyncDatabase::ChildEntryPathsOf(C.Folders, C.Except);
      std::sort(OnePass.begin(), OnePass.end());
      std::sort(ByFolder.begin(), ByFolder.end());
      EXPECT_EQ(OnePass, ByFolder) << State << ", " << C.Folders.size() << " folders";
    }
  };
  SameAsByFolder("before the listings' read");
  std::vector<std::string> Top;
  for (const auto& [ID, Path] : Db->ChildEntryPathsOf({u""}, {"/z"})) Top.push_back(Path);
  std::sort(Top.begin(), Top.end());
  EXPECT_EQ(Top, (std::vector<std::string>{"/cleared", "/cleared/y", "/lost", "/top"}));

  tDatabaseRec Rec;
  ASSERT_GT(Db->ReadEntryOfListing(u"/top/b", Rec, true), 0);
  const int64_t Passes = Db->EntryPasses;
  const int32_t A = Find(*Db, "/top/A"), C = Find(*Db, "/top/c"), N7 = Find(*Db, "/top/c/deep/n7");
  ASSERT_TRUE(Db->ReadEntryByID(A, Rec));
  ASSERT_EQ(Db->UpdateRecord(u"/zz", A, Rec, true), A);  // to the top level
  ASSERT_TRUE(Db->ReadEntryByID(C, Rec));
  ASSERT_EQ(Db->UpdateRecord(u"/moved", C, Rec, true), C);  // its children follow its ID
  ASSERT_TRUE(Db->ReadEntryByID(N7, Rec));
  Rec.Vol(2).FileSize = 7;
  ASSERT_EQ(Db->UpdateRecord(u"", N7, Rec, true), N7);  // changed in place
  ASSERT_GT(Add(*Db, "/top/new"), 0);
  ASSERT_GT(Add(*Db, "/fresh/one"), 0);  // with its new folder
  Db->Commit();
  SameAsByFolder("after writes");
  EXPECT_EQ(Db->EntryPasses, Passes) << "the listings' read did not answer";

  Db->DeleteChildEntries(u"/fresh", true);
  SameAsByFolder("after a deletion");
  EXPECT_GT(Db->EntryPasses, Passes);
}

TEST_F(DatabaseTest, DeletingAFolderRemovesItsWholeSubtree) {
  Open();
  const int32_t Keep = Add(*Db, "/keep/k");
  const int32_t Deep = Add(*Db, "/d/e/f/g.txt");
  const int32_t D = Find(*Db, "/d");
  Db->CloseDB(false, false, 0);
  Exec(File, "INSERT INTO ALTERNATES (ID, VOLIDX, KIND, ALTNUM, PATHNAME) VALUES (" + std::to_string(Deep) +
                 ",2,6,1,'g (1).txt'), (" + std::to_string(Keep) + ",2,6,1,'k (1)');" +
                 "INSERT INTO MDFIVES (ID, VOLIDX, SEQID, SEQNUM, KIND, ALTNUM, SLICESIZE, UPDATED) VALUES (" +
                 std::to_string(Deep) + ",2,0,0,6,1,0,'x');");
  Open();
  EXPECT_TRUE(Db->DeleteRecord(D));
  EXPECT_EQ(Find(*Db, "/d/e/f/g.txt"), 0);
  EXPECT_EQ(Find(*Db, "/d"), 0);
  EXPECT_GT(Find(*Db, "/keep/k"), 0);
  // A file added where the deleted folder was gets a new parent entry.
  EXPECT_GT(Add(*Db, "/d/new.txt"), 0);
  tDatabaseRec Rec;
  ASSERT_TRUE(Db->ReadEntryByID(Find(*Db, "/d/new.txt"), Rec));
  EXPECT_EQ(Rec.ParentID, Find(*Db, "/d"));

  Db->DeleteChildEntries(u"/keep", true);
  EXPECT_GT(Find(*Db, "/keep"), 0);
  Db->DeleteChildEntries(u"/notstored", true);  // removes nothing
  Db->CloseDB(false, false, 0);
  EXPECT_EQ(Query(File, "SELECT group_concat(PATHNAME) FROM (SELECT PATHNAME FROM ENTRIES ORDER BY 1)"),
            "/d,/d/new.txt,/keep");
  // No row is left without its entry.
  EXPECT_EQ(Query(File, "SELECT COUNT(*) FROM ENTRIES WHERE PARENTID IS NOT NULL AND PARENTID NOT IN "
                        "(SELECT ID FROM ENTRIES)"),
            "0");
  EXPECT_EQ(Query(File, "SELECT COUNT(*) FROM ALTERNATES"), "0");
  EXPECT_EQ(Query(File, "SELECT COUNT(*) FROM MDFIVES"), "0");
}

TEST_F(DatabaseTest, CountsScansAndEmptiness) {
  EXPECT_EQ(Db->Count(), 0);
  EXPECT_TRUE(Db->IsEmpty());
  Open();
  EXPECT_TRUE(Db->IsEmpty());
  EXPECT_EQ(Db->GetEntryCountText(), "0 Entries");
  EXPECT_FALSE(Db->ScanDatabase(2));
  Add(*Db, "/one", dbfRecorded);
  Add(*Db, "/two", dbfExists);
  EXPECT_FALSE(Db->ScanDatabase(2));  // one of the two bits is not enough
  EXPECT_TRUE(Db->IsVolumeUnused(2));
  Add(*Db, "/three", dbfRecorded | dbfExists);
  EXPECT_TRUE(Db->ScanDatabase(2));
  EXPECT_FALSE(Db->ScanDatabase(1));
  EXPECT_THROW(Db->ScanDatabase(0), ERangeError);
  EXPECT_FALSE(Db->IsEmpty());
  EXPECT_EQ(Db->GetEntryCountText(), "3 Entries");
}

TEST_F(DatabaseTest, DataBlocksOfOtherSizesAreRead) {
  Open();
  const int32_t ID = Add(*Db, "/old");
  Db->CloseDB(false, false, 0);
  // The older 220-byte form: five records, each followed by two bytes.
  std::string Old;
  for (int V = 1; V <= 5; ++V) {
    tDBFileRec R;
    R.FileSize = V * 1000;
    R.SeqNum = static_cast<int16_t>(-V);
    std::string Bytes(kDBFileRecSize, '\0');
    R.WriteTo(reinterpret_cast<uint8_t*>(Bytes.data()));
    Old += Bytes + "\xEE\xEE";
  }
  std::string Hex;
  for (unsigned char C : Old) {
    char B[3];
    std::snprintf(B, sizeof B, "%02X", C);
    Hex += B;
  }
  Exec(File, "UPDATE ENTRIES SET DATA=x'" + Hex + "' WHERE ID=" + std::to_string(ID) + ";");
  Open();
  tDatabaseRec Rec;
  ASSERT_TRUE(Db->ReadEntryByID(ID, Rec));
  for (int V = 1; V <= 5; ++V) {
    EXPECT_EQ(Rec.Vol(V).FileSize, V * 1000);
    EXPECT_EQ(Rec.Vol(V).SeqNum, -V);
  }
}

TEST_F(DatabaseTest, DumpListsVolumesAndEntries) {
  OpenWithVolumes();
  tDBConfigRec Config;
  Config.SysIDs[0] = Config.VolLabels[0] = "//data";
  Config.VolIDs[0] = 4242;
  Config.Paths[0] = "/data";
  Db->WriteConfig(Config);
  tDatabaseRec Rec;
  Rec.Vol(1).LastAction = cmLeftToRight;
  Rec.Vol(1).Flags = 3;
  Rec.Vol(1).FileSize = 2048;
  Rec.Vol(1).CPKind = -1;
  const int32_t ID = Db->AddRecord(u"/f.txt", Rec, true);
  const std::string Out = Dir.Sub("dump.txt");
  Db->Dump(Out);
  const std::string Text = testsupport::ReadFile(Out);
  EXPECT_EQ(Text.rfind("Firebird Database dump. LeftVolIdx:1, RightVolIdx:2\n\nList of volumes.\n1. Sys=//data "
                       "Vol=4242 //data LastUsed:",
                       0),
            0u)
      << Text;
  EXPECT_NE(Text.find(" path=/data flags=0 size=0\n"), std::string::npos);
  EXPECT_NE(Text.find("\r\nList of files.\r\n\nID=" + std::string(6 - std::to_string(ID).size(), ' ') +
                      std::to_string(ID) + " : /f.txt, Parent ID:0\n   vol 1 Last Action:cmLeftToRight "),
            std::string::npos)
      << Text;
  EXPECT_NE(Text.find(" flags:3 orig:  split: 0 seq: 0/0 CPKind: -1 DependsOn: 0\n"), std::string::npos) << Text;
  EXPECT_EQ(Text.find("vol 2"), std::string::npos);  // never written
}
