// Entry records of the SQLite database: added and changed under their parents,
// found, read, listed by folder, deleted with their subtrees, counted and
// scanned. Every read goes to the file, so it sees the last write.
#include <algorithm>
#include <climits>
#include <string_view>
#include <system_error>
#include <thread>

#include "engine/database/SyncIBODatabase_internal.h"
#include "filesystem/SysUtilsW.h"
#include "filesystem/UiServices.h"
#include "foundation/NxGlobal.h"
#include "foundation/NxUtils_urltext.h"
#include "foundation/NxUtils_winapi.h"

namespace {

bool NeedsLeadingSlash(const WideString& Path) {
  return !Path.empty() && Path[0] != u'/' && Path.compare(0, 2, u"..") != 0;
}

// Every run of backslashes shrinks to one.
void CollapseBackslashes(WideString& Path) {
  for (size_t P = Path.find(u"\\\\"); P != WideString::npos; P = Path.find(u"\\\\", P)) Path.erase(P, 1);
}

// The handled path up to its last "/" ("" for a top-level entry).
WideString ParentOf(const WideString& Path) {
  const size_t Slash = Path.rfind(u'/');
  return Slash == WideString::npos ? WideString() : Path.substr(0, Slash);
}

void BindNamesAndData(TSqliteStatement& S, const tDatabaseRec& Rec) {
  static const char* const kNames[] = {":ORIGNAME1", ":ORIGNAME2", ":ORIGNAME3", ":ORIGNAME4", ":ORIGNAME5"};
  for (int32_t V = 1; V <= kDBVolumeCount; ++V) BindByName(S, kNames[V - 1], WideToUtf8(Rec.OrigName(V)), true);
  BindBlobByName(S, ":DATA", EncodeVolumeBlock(Rec));
  BindByName(S, ":UPDATED", SqlTimestamp(NowUTC()));
}

void BindParent(TSqliteStatement& S, int32_t ParentID) {
  if (ParentID > 0)
    BindByName(S, ":PARENTID", ParentID);
  else
    BindNullByName(S, ":PARENTID");
}

// The progress window's caption, on the main thread only; no window events
// are handled here (callers may hold the database lock).
void ShowScanCaption(const std::string& Text) {
  if (TFProgress* Window = UsableProgressWindow()) Window->SetCaptionW(Utf8ToWide(Text));
}

}  // namespace

void ReadEntryValues(int32_t ID, std::string_view Path, int32_t ParentID, const std::string_view (&Names)[5],
                     std::string_view Data, tDatabaseRec& Rec) {
  Rec.FileID = ID;
  Rec.RecordType = rtMain;
  Utf8ToWideInto(Path.data(), Path.size(), Rec.PathName);
  Rec.ParentID = ParentID;
  for (int32_t V = 1; V <= kDBVolumeCount; ++V) Utf8ToWideInto(Names[V - 1].data(), Names[V - 1].size(), Rec.OrigName(V));
  if (!DecodeVolumeBlock(Data, Rec))
    WriteRunLogLine("DBFileRec expected size: 210, got size: " + std::to_string(Data.size()) +
                    ", sizeof(LastAction)=1");
}

void ReadEntryColumns(const TSqliteStatement& S, tDatabaseRec& Rec) {
  // The views stay valid until the statement steps on.
  std::string_view Names[kDBVolumeCount];
  for (int32_t V = 0; V < kDBVolumeCount; ++V) Names[V] = S.ColumnTextView(3 + V);
  ReadEntryValues(static_cast<int32_t>(S.ColumnInt64(0)), S.ColumnTextView(1),
                  S.ColumnIsNull(2) ? 0 : static_cast<int32_t>(S.ColumnInt64(2)), Names, S.ColumnBlobView(8), Rec);
}

// ---------------------------------------------------------------------------
// Adding and changing

int32_t tIBOSyncDatabase::AddRecord(const WideString& PathIn, tDatabaseRec& Rec, bool PathIsHandled) {
  if (NeedsLeadingSlash(PathIn)) return AddRecord(u"/" + PathIn, Rec, PathIsHandled);
  TTicks Ticks(AddRecordTicks);
  if (Rec.RecordType != rtMain) throw EDBException("Record Type must be rtMain");
  WideString Path = PathIsHandled ? PathIn : MakeHandledPath(PathIn);
  CollapseBackslashes(Path);
  const std::string Stored = WideToUtf8(Path);
  if (Stored.size() > kLongestStoredPath) throw EDBException("DB exception (path too long): " + WideToUtf8(PathIn));
  if (Stored == "\\" || Stored == "\\\\")
    throw EDBException("Invalid path to add to database: " + Stored + " (from " + WideToUtf8(PathIn) + ")");
  const WideString ParentPath = ParentOf(Path);

  TScopedLock Guard(*this, "");
  RequireModule("AddRecord");
  // What was read of this entry (by ID, and of this path) is read again.
  if (KeepIDsMode || MergeIDsMode)
    DropReadAhead();
  else
    ForgetReadAhead(Rec.FileID, Stored);
  int32_t ParentID = 0;
  bool HasPath = !PathIn.empty();
  if (KeepIDsMode) {
    ParentID = Rec.ParentID;
    HasPath = true;
  } else if (!ParentPath.empty() && ParentPath != u"/" && !PathIn.empty()) {
    if (ParentPath == lastParentPath_ && lastParentID_ > 0) {
      ParentID = lastParentID_;
    } else {
      ParentID = GetIDByName(ParentPath);
      if (ParentID < 1) {
        int32_t VolIdx = 0;
        int64_t FileTime = DateTimeToFileTimeRaw(NowUTC());
        if (LeftVolIdx > 0) {
          VolIdx = LeftVolIdx;
          FileTime = Rec.Vol(LeftVolIdx).FileTime;
        } else if (RightVolIdx > 0) {
          VolIdx = RightVolIdx;
          FileTime = Rec.Vol(RightVolIdx).FileTime;
        }
        MakeSurePathExists(ParentPath, VolIdx, FileTime, true);
        ParentID = GetIDByName(ParentPath);
        if (ParentID < 1) {
          WriteRunLogLine("Could not find or add parent in database: " + WideToUtf8(ParentPath));
          return 0;
        }
      }
      lastParentPath_ = ParentPath;
      lastParentID_ = ParentID;
    }
  }

  bool IsNew = Rec.FileID == 0;
  if (KeepIDsMode) {
    IsNew = true;
  } else if (Rec.FileID > 0 && MergeIDsMode) {
    IsNew = !EntryExistsWithPath(Rec, Path);
  } else if (Rec.FileID == 0 && !Path.empty()) {
    // An entry that is stored already under this path is changed, never
    // added a second time.
    if (const int32_t Existing = GetIDByName(Path); Existing > 0) {
      Rec.FileID = Existing;
      IsNew = false;
    }
  }

  if (IsNew) {
    if (!HasPath) throw EDBException("Error: no path given for new DB record");
    try {
      TStatementRun S(dm_->DirInsert);
      if ((KeepIDsMode || MergeIDsMode) && Rec.FileID > 0)
        BindByName(*S, ":ID", Rec.FileID);
      else
        BindNullByName(*S, ":ID");
      BindByName(*S, ":PATHNAME", Stored);
      BindParent(*S, ParentID);
      BindNamesAndData(*S, Rec);
      S->Run();
    } catch (const std::exception& E) {
      WriteRunLogLine(std::string("Could not add to database (") + E.what() + "): " + Stored);
      return 0;
    }
    if (!KeepIDsMode) {
      const int64_t NewID = dm_->Conn.LastInsertRowId();
      if (NewID < 1 || NewID > INT32_MAX) {
        // An ID beyond 32 bits would be cut to another entry's ID.
        TSqliteStatement D = dm_->Conn.Prepare("DELETE FROM ENTRIES WHERE rowid=:ID;");
        BindByName(D, ":ID", NewID);
        D.Run();
        WriteRunLogLine("Could not add to database (entry ID " + std::to_string(NewID) +
                        " does not fit 32 bits): " + Stored);
        return 0;
      }
      Rec.FileID = static_cast<int32_t>(NewID);
      if (readAheadModule_ != nullptr) readAheadAdded_.push_back(Rec.FileID);
      if (wholeAhead_) wholeAhead_->Added.push_back(Rec.FileID);
    }
    // Foreign keys are not enforced: alternates and checksum tables left by
    // an earlier entry of this ID must not become the new entry's. A re-read
    // entry keeps its ID, and its alternates are its own.
    if (!KeepIDsMode) {
      for (TSqliteStatement* Orphans : {&dm_->MD5DeleteForID, &dm_->AltDeleteForID}) {
        TStatementRun D(*Orphans);
        BindByName(*D, ":ID", Rec.FileID);
        D->Run();
      }
    }
    CommitIfDue();
    return Rec.FileID;
  }

  try {
    // An entry that keeps its path and parent (a run's usual change) is
    // written without them: setting an indexed column, even to the value it
    // holds, rewrites its index entries, pages that would go to the journal
    // and the file at the commit for nothing.
    bool Written = false;
    if (!PathIn.empty()) {
      TStatementRun S(dm_->DirUpdateByIDSamePath);
      BindByName(*S, ":ID", Rec.FileID);
      BindByName(*S, ":PATHNAME", Stored);
      BindParent(*S, ParentID);
      BindNamesAndData(*S, Rec);
      S->Run();
      Written = dm_->Conn.Changes() > 0;
    }
    if (!Written) {
      TStatementRun S(PathIn.empty() ? dm_->DirUpdateByIDNoPath : dm_->DirUpdateByID);
      BindByName(*S, ":ID", Rec.FileID);
      if (!PathIn.empty()) {
        BindByName(*S, ":PATHNAME", Stored);
        BindParent(*S, ParentID);
      }
      BindNamesAndData(*S, Rec);
      S->Run();
      if (dm_->Conn.Changes() == 0) {
        WriteRunLogLine("Could not edit database rec (no entry " + std::to_string(Rec.FileID) + "): " + Stored);
        return 0;
      }
    }
  } catch (const std::exception& E) {
    WriteRunLogLine(std::string("Could not edit database rec (") + E.what() + "): " + Stored);
    return 0;
  }
  // A folder that moved is no longer the cached parent of its old path.
  if (!PathIn.empty() && Rec.FileID == lastParentID_) {
    lastParentPath_.clear();
    lastParentID_ = 0;
  }
  CommitIfDue();
  return Rec.FileID;
}

bool tIBOSyncDatabase::EntryExistsWithPath(tDatabaseRec& Rec, const WideString& Path) {
  tDatabaseRec Stored;
  bool Result = ReadEntryByID(Rec.FileID, Stored);
  if (Result && !Path.empty() && Stored.PathName != Path) {
    Result = false;
    Rec.FileID = NewEntryID();
  }
  return Result;
}

// ---------------------------------------------------------------------------
// Finding and reading

int32_t tIBOSyncDatabase::GetIDByName(const WideString& Path) {
  if (Path.empty() || Path == u"/") return 0;
  TScopedLock Guard(*this, "FReS");
  try {
    RequireModule("GetIDByName");
    TStatementRun S(dm_->GetIDByName);
    BindByName(*S, ":PATHNAME", WideToUtf8(Path));
    return S->Step() ? static_cast<int32_t>(S->ColumnInt64(0)) : 0;
  } catch (const std::exception&) {
    return 0;
  }
}

int32_t tIBOSyncDatabase::FindRecord(WideString& Path, bool PathIsHandled) {
  TTicks Ticks(FindRecordTicks);
  TScopedLock Guard(*this, "FiRI");
  if (NeedsLeadingSlash(Path)) Path.insert(0, u"/");
  WideString Prepared = PathIsHandled ? Path : MakeHandledPath(Path);
  CollapseBackslashes(Prepared);
  if (Prepared.empty()) return -1;
  return GetIDByName(Prepared);
}

std::string tIBOSyncDatabase::FindEntry(int32_t ID) {
  TScopedLock Guard(*this, "GNFI");
  try {
    RequireModule("FindEntry");
    TStatementRun S(dm_->DirCursorByID);
    BindByName(*S, ":ID", ID);
    if (S->Step()) return WideToUtf8(Utf8ToWide(S->ColumnText(1)));
  } catch (const std::exception&) {
  }
  throw EDBException("Entry not found: " + std::to_string(ID));
}

bool tIBOSyncDatabase::ReadEntryByID(int32_t ID, tDatabaseRec& Rec) {
  TScopedLock Guard(*this, "");
  try {
    RequireModule("ReadEntryByID");
    TStatementRun S(dm_->DirCursorByID);
    BindByName(*S, ":ID", ID);
    if (!S->Step()) return false;
    ReadEntryColumns(*S, Rec);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

void tIBOSyncDatabase::ReadAheadFolder(const WideString& Folder, bool Whole) {
  readAheadBytes_.clear();
  readAheadRows_.clear();
  readAheadByID_.clear();
  readAheadAdded_.clear();
  readAheadByPath_.Clear();
  // One query a folder: its entry is found by the query itself. A folder
  // without an entry has no children to read ahead. The whole table is one
  // query, read in its stored order and indexed by path here.
  TSqliteStatement& Query = Whole ? dm_->AllEntries : Folder.empty() ? dm_->TopLevelEntries : dm_->EntriesOf;
  if (!Query.IsPrepared())
    Query = dm_->Conn.Prepare(std::string("SELECT ") + kEntryColumns + " FROM ENTRIES" +
                              (Whole            ? ";"
                               : Folder.empty() ? " WHERE PARENTID IS NULL;"
                                                : " WHERE PARENTID=(SELECT ID FROM ENTRIES WHERE PATHNAME=:FOLDER);"));
  TStatementRun S(Query);
  ++ListingReads;
  if (Whole) {
    ++EntryPasses;
    readAheadBytes_.reserve(static_cast<size_t>(WholeReadBytes()));
  }
  if (!Whole && !Folder.empty()) BindByName(*S, ":FOLDER", WideToUtf8(Folder));
  // The whole read visits every page once: a page cache of SQLite's usual
  // size serves it with the same few pages again and again, where the run's
  // cache as large as the file would take fresh memory for each page read.
  // The run's size is set again after the read (the pages it caches are
  // those the run changes).
  struct TReadCache {
    TSqliteDb& Conn;
    int64_t Previous = 0;
    bool Narrowed = false;
    ~TReadCache() {
      if (!Narrowed) return;
      try {
        Conn.ExecScript("PRAGMA cache_size=" + std::to_string(Previous) + ";");
      } catch (...) {
        // A cache of the usual size only costs time.
      }
    }
  } Cache{dm_->Conn};
  if (Whole) {
    try {
      TSqliteStatement Size = dm_->Conn.Prepare("PRAGMA cache_size;");
      // A negative size counts KiB; a positive one pages of the file.
      if (Size.Step() && (Size.ColumnInt64(0) < -kWholeReadCacheKiB || Size.ColumnInt64(0) > kWholeReadCacheKiB / 4)) {
        Cache.Previous = Size.ColumnInt64(0);
        dm_->Conn.ExecScript("PRAGMA cache_size=" + std::to_string(-kWholeReadCacheKiB) + ";");
        Cache.Narrowed = true;
      }
    } catch (const std::exception&) {
    }
  }
  ReadAheadRows(*S, readAheadBytes_, readAheadRows_, readAheadByPath_, readAheadByID_);
}

void tIBOSyncDatabase::ReadAheadRows(TSqliteStatement& S, std::string& Bytes, std::vector<TReadAheadRow>& Rows,
                                     TByteKeyIndex& ByPath, std::vector<std::pair<int32_t, uint32_t>>& ByID) {
  while (S.Step()) {
    TReadAheadRow Row;
    Row.Offset = Bytes.size();
    Row.ID = static_cast<int32_t>(S.ColumnInt64(0));
    Row.HasParent = !S.ColumnIsNull(2);
    Row.ParentID = Row.HasParent ? static_cast<int32_t>(S.ColumnInt64(2)) : 0;
    const auto Append = [&](std::string_view Column) {
      Bytes.append(Column);
      return static_cast<uint32_t>(Column.size());
    };
    Row.PathSize = Append(S.ColumnTextView(1));
    for (int32_t V = 0; V < kDBVolumeCount; ++V) Row.NameSizes[V] = Append(S.ColumnTextView(3 + V));
    Row.DataSize = Append(S.ColumnBlobView(8));
    Rows.push_back(Row);
  }
  (void)ByPath.Build(Rows.size(), [&](size_t K) { return Rows[K].Path(Bytes); });
  ByID.reserve(Rows.size());
  for (uint32_t K = 0; K < Rows.size(); ++K) ByID.emplace_back(Rows[K].ID, K);
  // The whole table comes in the order of its key: sorted already.
  if (!std::is_sorted(ByID.begin(), ByID.end())) std::sort(ByID.begin(), ByID.end());
}

void tIBOSyncDatabase::StartWholeReadAhead() {
  StopWholeReadAhead();
  // Without a reader ahead (a file too large, a failure here) the first row
  // reads the entries itself.
  try {
    if (wholeReadTaken_ || !AtMostEntries(kWholeReadEntries)) return;
  } catch (const std::exception&) {
    return;
  }
  const int64_t Reserve = WholeReadBytes();
  auto Ahead = std::make_unique<TWholeReadAhead>();
  TWholeReadAhead* A = Ahead.get();
  const std::string Path = path_;
  const auto Read = [A, Path, Reserve] {
    try {
      // Read only, with SQLite's usual small page cache: every page is read
      // once. The query's shared lock keeps the file as it is until the
      // last row (a commit of the run waits for it).
      TSqliteDb Db = TSqliteDb::OpenReadOnly(Path, TSqliteDb::TThreading::Guarded);
      Db.SetBusyTimeout(kRunBusyTimeoutMs);
      TSqliteStatement S = Db.Prepare(std::string("SELECT ") + kEntryColumns + " FROM ENTRIES;");
      A->Bytes.reserve(static_cast<size_t>(Reserve));
      ReadAheadRows(S, A->Bytes, A->Rows, A->ByPath, A->ByID);
      A->Read = true;
    } catch (...) {
      A->Read = false;  // the first row reads the entries itself
    }
    A->Done.store(true, std::memory_order_release);
  };
  try {
    Ahead->Reader = std::thread(Read);
  } catch (const std::system_error&) {
    return;
  }
  wholeAhead_ = std::move(Ahead);
}

void tIBOSyncDatabase::StopWholeReadAhead() {
  if (!wholeAhead_) return;
  if (wholeAhead_->Reader.joinable()) wholeAhead_->Reader.join();
  wholeAhead_.reset();
}

void tIBOSyncDatabase::FinishReadAhead() {
  TScopedLock Guard(*this, "RdLi");
  if (wholeAhead_ && wholeAhead_->Reader.joinable()) wholeAhead_->Reader.join();
}

bool tIBOSyncDatabase::TakeWholeReadAhead() {
  if (!wholeAhead_ || !wholeAhead_->Done.load(std::memory_order_acquire)) return false;
  std::unique_ptr<TWholeReadAhead> A = std::move(wholeAhead_);
  if (A->Reader.joinable()) A->Reader.join();
  if (!A->Read || A->Dropped || wholeReadTaken_) return false;
  readAheadBytes_ = std::move(A->Bytes);
  readAheadRows_ = std::move(A->Rows);
  readAheadByPath_ = std::move(A->ByPath);
  readAheadByID_ = std::move(A->ByID);
  readAheadAdded_ = std::move(A->Added);
  readAheadFolder_.clear();
  readAheadWhole_ = true;
  readAheadModule_ = dm_.get();
  wholeReadTaken_ = true;
  ++ListingReads;
  ++EntryPasses;
  // What was written since the reader began is read again.
  for (const auto& [ID, Stored] : A->Forgotten) ForgetReadAhead(ID, Stored);
  return true;
}

int64_t tIBOSyncDatabase::WholeReadBytes() {
  // The entries' bytes are fewer than the file's: room for them at once
  // spares the buffer's growth copying what it holds (a size not read
  // leaves the buffer to grow).
  try {
    TSqliteStatement Count = dm_->Conn.Prepare("PRAGMA page_count;");
    TSqliteStatement Size = dm_->Conn.Prepare("PRAGMA page_size;");
    if (Count.Step() && Size.Step() && Count.ColumnInt64(0) > 0 && Size.ColumnInt64(0) > 0)
      return std::min(Count.ColumnInt64(0), kWholeReadReserve / Size.ColumnInt64(0)) * Size.ColumnInt64(0);
  } catch (const std::exception&) {
  }
  return 0;
}

bool tIBOSyncDatabase::AtMostEntries(int32_t Limit) {
  // The IDs are distinct integers: their range, read at both ends of the
  // key's tree, bounds the count; only a wider range is counted. (One query
  // per end: min and max in one SELECT would step over every entry.)
  TSqliteStatement S =
      dm_->Conn.Prepare("SELECT (SELECT min(ID) FROM ENTRIES), (SELECT max(ID) FROM ENTRIES);");
  if (!S.Step() || S.ColumnIsNull(0)) return true;  // no entry
  const int64_t Min = S.ColumnInt64(0), Max = S.ColumnInt64(1);
  if (Min > INT64_MAX - Limit || Max < Min + Limit) return true;
  return Count() <= Limit;
}

tIBOSyncDatabase::TReadAheadRow* tIBOSyncDatabase::FindReadAhead(std::string_view Path) {
  const int64_t K =
      readAheadByPath_.Find(Path, [this](size_t I) { return readAheadRows_[I].Path(readAheadBytes_); });
  if (K < 0 || readAheadRows_[static_cast<size_t>(K)].Gone) return nullptr;
  return &readAheadRows_[static_cast<size_t>(K)];
}

int32_t tIBOSyncDatabase::ReadEntryOfListing(const WideString& PathIn, tDatabaseRec& Rec, bool PathIsHandled) {
  TTicks Ticks(FindRecordTicks);
  TScopedLock Guard(*this, "RdLi");
  // The stored path as FindRecord makes it (in a buffer of the database's
  // own, which keeps its room from row to row).
  WideString& Path = listingPath_;
  Path.assign(PathIn);
  if (NeedsLeadingSlash(Path)) Path.insert(0, u"/");
  if (!PathIsHandled) Path = MakeHandledPath(Path);
  CollapseBackslashes(Path);
  if (Path.empty() || Path == u"/") return 0;
  const auto ByPath = [&] {
    const int32_t ID = GetIDByName(Path);
    return ID >= 1 && ReadEntryByID(ID, Rec) ? ID : 0;
  };
  // Every entry read at once answers any path; a folder's entries only the
  // paths right below it.
  bool ReadAheadServes = readAheadModule_ == dm_.get() && readAheadWhole_;
  WideString Folder;
  if (!ReadAheadServes) {
    Folder = ParentOf(Path);
    if (Folder == u"/") Folder.clear();
    ReadAheadServes = readAheadModule_ == dm_.get() && Folder == readAheadFolder_;
  }
  if (!ReadAheadServes && !wholeReadTaken_ && wholeAhead_) {
    // The reader ahead still reads: the look-up by path answers meanwhile.
    if (!TakeWholeReadAhead() && wholeAhead_) return ByPath();
    ReadAheadServes = readAheadModule_ == dm_.get() && readAheadWhole_;
  }
  if (!ReadAheadServes) {
    readAheadModule_ = nullptr;
    try {
      RequireModule("ReadEntryOfListing");
      // The first listing of an open file reads every entry in one pass, and
      // its rows are answered from that until a write forgets it all (a
      // deleted subtree, a failed commit); folder by folder from then on, as
      // for a file too large to hold.
      const bool Whole = !wholeReadTaken_ && AtMostEntries(kWholeReadEntries);
      wholeReadTaken_ = true;
      ReadAheadFolder(Folder, Whole);
      readAheadWhole_ = Whole;
      readAheadFolder_ = Folder;
      readAheadModule_ = dm_.get();
    } catch (const std::exception&) {
      readAheadRows_.clear();
      readAheadByID_.clear();
      readAheadByPath_.Clear();
      return ByPath();
    }
  }
  WideToUtf8Into(Path, listingKey_);
  if (const TReadAheadRow* Row = FindReadAhead(listingKey_)) return ReadAheadEntry(*Row, Rec);
  // Not among the folder's children (an entry whose parent link is missing,
  // one written since, or none at all): the look-up by path decides.
  return ByPath();
}

int32_t tIBOSyncDatabase::ReadAheadEntry(const TReadAheadRow& Row, tDatabaseRec& Rec) const {
  const std::string_view Bytes(readAheadBytes_);
  std::string_view Names[kDBVolumeCount];
  size_t At = Row.Offset + Row.PathSize;
  for (int32_t V = 0; V < kDBVolumeCount; ++V) {
    Names[V] = Bytes.substr(At, Row.NameSizes[V]);
    At += Row.NameSizes[V];
  }
  ReadEntryValues(Row.ID, Row.Path(readAheadBytes_), Row.ParentID, Names, Bytes.substr(At, Row.DataSize), Rec);
  return Rec.FileID;
}

int32_t tIBOSyncDatabase::ReadEntryOfListingStored(std::string_view Path, tDatabaseRec& Rec) {
  {
    TScopedLock Guard(*this, "RdLi");
    if (readAheadModule_ == dm_.get() && readAheadWhole_)
      if (const TReadAheadRow* Row = FindReadAhead(Path)) return ReadAheadEntry(*Row, Rec);
    // While the reader ahead still reads, the look-up by path answers (as
    // ReadEntryOfListing's would): the stored path is bound as it is, and
    // the entry comes with the look-up, in one query.
    if (!wholeReadTaken_ && wholeAhead_ && !wholeAhead_->Done.load(std::memory_order_acquire) && dm_ &&
        Path.size() >= 2) {
      TTicks Ticks(FindRecordTicks);
      try {
        TStatementRun S(dm_->EntryByPath);
        S->BindText(S->ParameterIndex(":PATHNAME"), Path);
        if (!S->Step() || S->ColumnInt64(0) < 1) return 0;
        ReadEntryColumns(*S, Rec);
        return Rec.FileID;
      } catch (const std::exception&) {
        return 0;
      }
    }
  }
  // One not among the entries read (the look-up by path decides), or no
  // whole read yet.
  return tSyncDatabase::ReadEntryOfListingStored(Path, Rec);
}

void tIBOSyncDatabase::ForgetReadAhead(int32_t ID, const std::string& Path) {
  if (wholeAhead_) wholeAhead_->Forgotten.emplace_back(ID, Path);
  if (readAheadModule_ == nullptr) return;
  if (ID > 0) {
    const auto It = std::lower_bound(readAheadByID_.begin(), readAheadByID_.end(), std::make_pair(ID, uint32_t(0)));
    if (It != readAheadByID_.end() && It->first == ID) readAheadRows_[It->second].Gone = true;
  }
  if (TReadAheadRow* Row = FindReadAhead(Path)) Row->Gone = true;
}

// ---------------------------------------------------------------------------
// Listing a folder

int32_t tIBOSyncDatabase::FirstChildEntry(const WideString& FolderPath, bool PathIsHandled) {
  WideString Folder = ExcludeTrailingPathDelimW(FolderPath);
  if (!PathIsHandled) Folder = MakeHandledPath(Folder);
  int32_t FolderID = 0;
  if (!Folder.empty() && Folder != u"/") {
    TTicks Ticks(FindParentTicks);
    FolderID = FindRecord(Folder, true);
    // A folder without an entry has no children here (not those of the top
    // level).
    if (FolderID == 0) FolderID = -1;
  }
  TScopedLock Guard(*this, "GoFI");
  childrenOpen_ = false;
  children_.clear();
  nextChild_ = 0;
  if (FolderID < 0) return -1;
  try {
    RequireModule("FirstChildEntry");
    TTicks Ticks(OpenFolderTicks);
    TStatementRun S(FolderID > 0 ? dm_->ChildrenOf : dm_->TopLevel);
    if (FolderID > 0) BindByName(*S, ":PARENTID", FolderID);
    while (S->Step()) children_.push_back(static_cast<int32_t>(S->ColumnInt64(0)));
  } catch (const std::exception&) {
    children_.clear();
    return 0;
  }
  childrenOpen_ = true;
  if (children_.empty()) return 0;
  nextChild_ = 1;
  return children_[0];
}

std::vector<std::pair<int32_t, std::string>> tIBOSyncDatabase::ChildEntryPaths(const WideString& FolderPath) {
  const WideString Folder = ExcludeTrailingPathDelimW(FolderPath);
  int32_t FolderID = 0;
  if (!Folder.empty() && Folder != u"/") {
    WideString Found = Folder;
    FolderID = FindRecord(Found, true);
    if (FolderID == 0) return {};  // a folder without an entry has no children here
  }
  TScopedLock Guard(*this, "GoCP");
  RequireModule("ChildEntryPaths");
  // The IDs and paths of all children in one query.
  TSqliteStatement& Query = FolderID > 0 ? dm_->ChildPathsOf : dm_->TopLevelPaths;
  if (!Query.IsPrepared())
    Query = dm_->Conn.Prepare(std::string("SELECT ID, PATHNAME FROM ENTRIES WHERE ") +
                              (FolderID > 0 ? "PARENTID=:PARENTID" : "PARENTID IS NULL") +
                              " ORDER BY PATHNAME COLLATE NOCASE, PATHNAME COLLATE BINARY;");
  TStatementRun S(Query);
  if (FolderID > 0) BindByName(*S, ":PARENTID", FolderID);
  std::vector<std::pair<int32_t, std::string>> Out;
  while (S->Step())
    Out.emplace_back(static_cast<int32_t>(S->ColumnInt64(0)), WideToUtf8(Utf8ToWide(S->ColumnText(1))));
  return Out;
}

std::vector<std::pair<int32_t, std::string>> tIBOSyncDatabase::ChildEntryPathsOf(
    const std::vector<WideString>& Folders, const TStoredPathSet& Except) {
  // The folders' stored paths, as FindRecord looks them up.
  std::unordered_set<std::string> Wanted;
  bool TopLevel = false;
  for (const WideString& Each : Folders) {
    WideString Folder = ExcludeTrailingPathDelimW(Each);
    if (Folder.empty() || Folder == u"/") {
      TopLevel = true;
      continue;
    }
    if (NeedsLeadingSlash(Folder)) Folder.insert(0, u"/");
    CollapseBackslashes(Folder);
    if (!Folder.empty()) Wanted.insert(WideToUtf8(Folder));
  }
  TScopedLock Guard(*this, "GoCP");
  RequireModule("ChildEntryPathsOf");
  if (readAheadModule_ == dm_.get() && readAheadWhole_) {
    // Re-reading a few written entries by ID beats a pass over all of them.
    size_t Written = readAheadAdded_.size();
    for (const TReadAheadRow& Row : readAheadRows_) Written += Row.Gone ? 1 : 0;
    if (Written * 4 <= readAheadRows_.size()) return ChildEntryPathsFromRead(Wanted, TopLevel, Except);
  }
  TSqliteStatement& Query = dm_->EntryParentPaths;
  if (!Query.IsPrepared())
    Query = dm_->Conn.Prepare(
        "SELECT E.ID, E.PATHNAME, E.PARENTID, P.PATHNAME FROM ENTRIES E LEFT JOIN ENTRIES P ON P.ID=E.PARENTID;");
  TStatementRun S(Query);
  ++EntryPasses;
  std::vector<std::pair<int32_t, std::string>> Out;
  while (S->Step()) {
    // An entry whose parent link leads nowhere is no folder's child.
    if (S->ColumnIsNull(2) ? !TopLevel : S->ColumnIsNull(3) || !Wanted.count(std::string(S->ColumnTextView(3))))
      continue;
    std::string Path = WideToUtf8(Utf8ToWide(S->ColumnText(1)));
    if (!Except.Contains(Path)) Out.emplace_back(static_cast<int32_t>(S->ColumnInt64(0)), std::move(Path));
  }
  return Out;
}

std::vector<std::pair<int32_t, std::string>> tIBOSyncDatabase::ChildEntryPathsFromRead(
    const std::unordered_set<std::string>& Folders, bool TopLevel, const TStoredPathSet& Except) {
  // Entries not written since the read are as it found them; a deletion
  // would have dropped the read. Paths come out as the query gives them
  // (through the wide form, which mends bytes that are no UTF-8); an ASCII
  // path is its own form and is looked up where it lies.
  std::string Key;  // the mended form of a path that is not ASCII
  const auto AsQueried = [&Key](std::string_view Path) -> std::string_view {
    for (const char C : Path)
      if (static_cast<unsigned char>(C) >= 0x80) {
        Key = WideToUtf8(Utf8ToWide(std::string(Path)));
        return Key;
      }
    return Path;
  };
  // The folders by their IDs; one written since is looked up.
  std::unordered_set<int32_t> Parents;
  for (const std::string& Folder : Folders) {
    if (const TReadAheadRow* Row = FindReadAhead(Folder)) {
      Parents.insert(Row->ID);
      continue;
    }
    TStatementRun S(dm_->GetIDByName);
    BindByName(*S, ":PATHNAME", Folder);
    if (S->Step()) Parents.insert(static_cast<int32_t>(S->ColumnInt64(0)));
  }
  std::vector<std::pair<int32_t, std::string>> Out;
  const auto Take = [&](int32_t ID, bool HasParent, int32_t ParentID, std::string_view Path) {
    if (HasParent ? Parents.count(ParentID) == 0 : !TopLevel) return;
    const std::string_view Queried = AsQueried(Path);
    if (!Except.Contains(Queried)) Out.emplace_back(ID, std::string(Queried));
  };
  std::vector<int32_t> Written = readAheadAdded_;
  for (const TReadAheadRow& Row : readAheadRows_) {
    if (Row.Gone)
      Written.push_back(Row.ID);
    else
      Take(Row.ID, Row.HasParent, Row.ParentID, Row.Path(readAheadBytes_));
  }
  std::sort(Written.begin(), Written.end());
  Written.erase(std::unique(Written.begin(), Written.end()), Written.end());
  for (const int32_t ID : Written) {
    TStatementRun S(dm_->DirCursorByID);
    BindByName(*S, ":ID", ID);
    if (S->Step())
      Take(ID, !S->ColumnIsNull(2), S->ColumnIsNull(2) ? 0 : static_cast<int32_t>(S->ColumnInt64(2)),
           S->ColumnTextView(1));
  }
  return Out;
}

bool tIBOSyncDatabase::NextChildEntry(int32_t& ID) {
  TScopedLock Guard(*this, "AdNF");
  if (!childrenOpen_) throw EDBException("Cursor not active");
  if (nextChild_ >= children_.size()) return false;
  ID = children_[nextChild_++];
  return true;
}

// ---------------------------------------------------------------------------
// Deleting

void tIBOSyncDatabase::DeleteSubtrees(const char* Roots, int32_t ID) {
  // Foreign keys are not enforced, so the rows below and the dependent rows
  // are removed here, all or none.
  const std::string Sub = std::string("WITH RECURSIVE Sub(ID) AS (") + Roots +
                          " UNION SELECT E.ID FROM ENTRIES E JOIN Sub ON E.PARENTID=Sub.ID) ";
  DropReadAhead();
  dm_->Conn.ExecScript("SAVEPOINT DeleteSubtrees;");
  try {
    for (const char* Table : {"MDFIVES", "ALTERNATES", "ENTRIES"}) {
      TSqliteStatement S =
          dm_->Conn.Prepare(Sub + "DELETE FROM " + Table + " WHERE ID IN (SELECT ID FROM Sub);");
      BindByName(S, ":ID", ID);
      S.Run();
    }
    dm_->Conn.ExecScript("RELEASE DeleteSubtrees;");
  } catch (...) {
    try {
      dm_->Conn.ExecScript("ROLLBACK TO DeleteSubtrees; RELEASE DeleteSubtrees;");
    } catch (...) {
    }
    throw;
  }
  lastParentPath_.clear();
  lastParentID_ = 0;
}

bool tIBOSyncDatabase::DeleteRecord(int32_t ID) {
  TScopedLock Guard(*this, "DelRI");
  RequireModule("DeleteRecord");
  DeleteSubtrees("SELECT :ID", ID);
  CommitIfDue();
  return true;
}

void tIBOSyncDatabase::DeleteChildEntries(const WideString& FolderPath, bool PathIsHandled) {
  const WideString Folder = PathIsHandled ? FolderPath : MakeHandledPath(FolderPath);
  const int32_t ID = GetIDByName(Folder);
  if (ID <= 0) return;  // no entry: nothing lies below it
  TScopedLock Guard(*this, "");
  try {
    RequireModule("DeleteChildEntries");
    DeleteSubtrees("SELECT ID FROM ENTRIES WHERE PARENTID=:ID", ID);
  } catch (const std::exception& E) {
    WriteRunLogLine("Could not delete the entries below " + WideToUtf8(Folder) + ": " + E.what());
  }
}

// ---------------------------------------------------------------------------
// Counting and scanning

int32_t tIBOSyncDatabase::Count() {
  TScopedLock Guard(*this, "GECI");
  if (!dm_) return 0;
  try {
    TStatementRun S(dm_->GetEntryCount);
    return S->Step() ? static_cast<int32_t>(S->ColumnInt64(0)) : 0;
  } catch (const std::exception& E) {
    // An unreadable table is never taken for an empty one.
    throw EDBException("Cannot count the entries of " + FileForMessage() + ": " + E.what());
  }
}

bool tIBOSyncDatabase::IsEmpty() {
  TScopedLock Guard(*this, "IsEI");
  try {
    RequireModule("IsEmpty");
    TStatementRun S(dm_->AnyEntry);
    return !S->Step();
  } catch (const std::exception&) {
    return true;
  }
}

std::array<int64_t, kDBVolumeCount + 1> tIBOSyncDatabase::CountExistingFiles() {
  TScopedLock Guard(*this, "CnEF");
  RequireModule("CountExistingFiles");
  std::array<int64_t, kDBVolumeCount + 1> Files{};
  TStatementRun S(dm_->AllEntriesData);
  while (S->Step()) {
    tDatabaseRec Rec;
    DecodeVolumeBlock(S->ColumnBlob(0), Rec);
    for (int32_t VolIdx = 1; VolIdx <= kDBVolumeCount; ++VolIdx) {
      const int32_t Flags = Rec.Vol(VolIdx).Flags;
      if ((Flags & (dbfRecorded | dbfExists)) == (dbfRecorded | dbfExists) && (Flags & dbfFolder) == 0)
        ++Files[static_cast<size_t>(VolIdx)];
    }
  }
  return Files;
}

bool tIBOSyncDatabase::ScanDatabase(int32_t VolIdx) {
  if (VolIdx < 1 || VolIdx > kDBVolumeCount)
    throw ERangeError("Volume index " + std::to_string(VolIdx) + " is outside 1 to 5");
  bool Found = false;
  {
    TScopedLock Guard(*this, "");
    RequireModule("ScanDatabase");
    TStatementRun S(dm_->AllEntriesData);
    for (int64_t N = 1; !Found && S->Step(); ++N) {
      if (N % 250 == 0) ShowScanCaption("Scanning Database, Record #" + std::to_string(N));
      tDatabaseRec Rec;
      DecodeVolumeBlock(S->ColumnBlob(0), Rec);
      Found = (Rec.Vol(VolIdx).Flags & (dbfRecorded | dbfExists)) == (dbfRecorded | dbfExists);
    }
  }
  ShowScanCaption("Reading folders");
  return Found;
}
