// Alternates of the SQLite database: the older versions of an entry's file on
// one volume, numbered per entry, added, edited, listed, moved with their
// file, and the depends-on links of version files. A row of volume 0 belongs
// to every volume. Names are compared in the process's case mode.
#include <climits>
#include <vector>

#include "engine/database/SyncIBODatabase_internal.h"
#include "filesystem/SyncFileStuff_direntries.h"
#include "filesystem/SyncFileStuff_filetimes.h"
#include "filesystem/SysUtilsW.h"
#include "foundation/NxAnsiStringUtils_search.h"
#include "foundation/NxUtils_folders.h"

namespace {

// The version fields that a stored name's tags carry.
struct TDecodedVersion {
  int64_t SeqID = 0;      // unsigned 32-bit; 0: the name carries none
  int64_t SeqNum = 0;     // unsigned 32-bit
  int64_t DependsOn = 0;  // signed 32-bit; -1 for a full version
  int64_t Kind = 0;
  // Size and Time are not written by BindVersion; AddAlternates compares them with the item's
  // current file to decide whether an unlisted row stays.
  int64_t Size = 0;
  int64_t Time = 0;
};

// Reads the version out of the name alone, without a row. A name numbered 5 that claims to depend
// on 5 yields DependsOn 4, and one numbered 0 that depends on 0 yields -1, the mark of a full
// version.
TDecodedVersion DecodeStoredName(const WideString& Name) {
  DirType D;
  bool TooSmall = false;
  (void)D.InitForPath(Name, TooSmall, false, true, false);
  TDecodedVersion V;
  // The cast to 32 unsigned bits before the widening keeps numbers above 2147483647 positive.
  // DependsOn is taken without it, so that -1 stays -1.
  V.SeqID = static_cast<uint32_t>(D.ChainId);
  V.SeqNum = static_cast<uint32_t>(D.ChainSequence);
  V.DependsOn = D.ChainOther;
  V.Kind = D.ChainKind;
  V.Size = D.Size;
  V.Time = D.ModificationTime;
  // A version never depends on itself: the one before is meant.
  if (V.DependsOn >= 0 && V.DependsOn == V.SeqNum) --V.DependsOn;
  return V;
}

// Cuts at the last '/' and at no other separator. A name that ends in '/' gives an empty string.
WideString LastComponent(const WideString& Name) {
  const size_t Slash = Name.rfind(u'/');
  return Slash == WideString::npos ? Name : Name.substr(Slash + 1);
}

// Every occurrence of Find in S that is not followed by an ASCII letter
// becomes Repl: letter case ignored outside CaseSensitiveMode (the first
// letter of Repl then follows the found text), exact in it.
void ReplaceNamePart(WideString& S, const WideString& Find, const WideString& Repl) {
  if (!CaseSensitiveMode.load()) {
    (void)ReplaceTextMatchCaseW(S, Find, Repl, false, true);
    return;
  }
  // An empty Find matches at every position, so the loop below would insert Repl at the same place
  // without end.
  if (Find.empty()) return;
  for (size_t P = S.find(Find); P != WideString::npos;) {
    const size_t After = P + Find.size();
    // The end of the string reads as a zero character, which is no letter, so an occurrence at the
    // very end is replaced too.
    const char16_t Next = After < S.size() ? S[After] : u'\0';
    // With Find "report", "reports.txt" stays as it is, while "report.txt" and "report2.txt"
    // change: digits and punctuation do not block a match. The search goes on one character
    // further, so an overlapping occurrence is still found.
    if ((Next >= u'a' && Next <= u'z') || (Next >= u'A' && Next <= u'Z')) {
      P = S.find(Find, P + 1);
      continue;
    }
    S.replace(P, Find.size(), Repl);
    // Resuming behind the inserted text keeps a Repl that contains Find from being replaced again:
    // "doc" to "doc2" turns "doc.1" into "doc2.1" and stops there.
    P = S.find(Find, P + Repl.size());
  }
}

int32_t FitInt32(int64_t Value, const char* What) {
  if (Value < INT32_MIN || Value > INT32_MAX)
    throw ERangeError(std::string(What) + " " + std::to_string(Value) + " does not fit 32 bits");
  return static_cast<int32_t>(Value);
}

// Binds the four version parameters as a group. Without a sequence ID the numbers become NULL and
// the kind is 6, whatever V.Kind holds; ReadAltRows later reads those NULLs as 0.
void BindVersion(TSqliteStatement& S, const TDecodedVersion& V) {
  if (V.SeqID != 0) {
    BindByName(S, ":SEQID", V.SeqID);
    BindByName(S, ":SEQNUM", V.SeqNum);
    BindByName(S, ":DEPENDSONSEQUENCENUMBER", V.DependsOn);
    BindByName(S, ":KIND", V.Kind);
  } else {
    BindNullByName(S, ":SEQID");
    BindNullByName(S, ":SEQNUM");
    BindNullByName(S, ":DEPENDSONSEQUENCENUMBER");
    BindByName(S, ":KIND", 6);
  }
}

int64_t ColumnOrZero(const TSqliteStatement& S, int Column) {
  return S.ColumnIsNull(Column) ? 0 : S.ColumnInt64(Column);
}

}  // namespace

// ---------------------------------------------------------------------------
// Adding

bool tIBOSyncDatabase::AddAlternates(tDatabaseRec& Rec, TFileListEntry& Item) {
  // Reconciles the stored rows with the item's list: a row whose name is listed stays and has its
  // version fields brought up to date, other rows go unless they describe the current file, and
  // names without a row are inserted.
  if (Rec.FileID == 0) throw EDBException("AddAlternates: rec.FileID=0");
  TTicks Ticks(AddAlternatesTicks);
  TScopedLock Guard(*this, "AAlt");
  RequireModule("AddAlternates");
  const int32_t VolIdx = RightVolIdx;
  MarkVolumeData(Rec, rtAlternates, VolIdx);
  TElWideStrings* List = Item.GetFileDetails();
  // A missing list counts as an empty one: no row finds a match then, and those that do not
  // describe the current file are deleted.
  const int32_t N = List ? List->Count() : 0;
  std::vector<WideString> Names;
  // The copy keeps the names as they came in, since the list itself may be changed further down.
  // Names, Matched and the list share one index.
  for (int32_t I = 0; I < N; ++I) Names.push_back(List->Get(I));
  std::vector<bool> Matched(static_cast<size_t>(N), false);

  const std::vector<TAltRow> Rows = ReadAltRows(Rec.FileID, VolIdx);

  // Numbers of rows deleted here are not handed out again in this call.
  int64_t Highest = 0;
  for (const TAltRow& Row : Rows) {
    // Taken before the row can be deleted: with rows 1, 2 and 3, of which 3 goes, the first new
    // name gets 4.
    if (Row.AltNum > Highest) Highest = Row.AltNum;
    int32_t Match = -1;
    for (int32_t I = 0; I < N && Match < 0; ++I)
      if (SameNameInCaseMode(Row.Name, Names[static_cast<size_t>(I)])) Match = I;
    if (Match >= 0) {
      Matched[static_cast<size_t>(Match)] = true;
      const TDecodedVersion V = DecodeStoredName(Row.Name);
      // A name without a sequence ID leaves the row's fields alone, and a row that already agrees
      // with its name costs no write.
      if (V.SeqID != 0 && (Row.SeqID != V.SeqID || Row.SeqNum != V.SeqNum || Row.DependsOn != V.DependsOn ||
                           Row.Kind != V.Kind)) {
        TStatementRun U(dm_->AltUpdateSequence);
        BindVersion(*U, V);
        BindByName(*U, ":ROWID", Row.RowId);
        U->Run();
      }
      // The row keeps its number, so the MD5 tables that refer to it by ALTNUM still belong to it.
      continue;
    }
    // A row with an empty name cannot describe a file and falls through to the deletion.
    if (!Row.Name.empty()) {
      // An older version that is still the item's current file stays.
      const TDecodedVersion V = DecodeStoredName(Row.Name);
      if (V.Size == Item.RightSize && CompareFileTimes(V.Time, Item.RightTime, true) == 0) continue;
    }
    DeleteAltRow(Rec.FileID, Row);
  }

  for (int32_t I = 0; I < N; ++I) {
    if (Matched[static_cast<size_t>(I)] || Names[static_cast<size_t>(I)].empty()) continue;
    const WideString Name = LastComponent(Names[static_cast<size_t>(I)]);
    if (Name != Names[static_cast<size_t>(I)]) {
      // The loop and Matched address entries by position, so sorting goes off before an entry's
      // text changes.
      List->SetSorted(false);
      List->Put(I, Name);
    }
    // Catches a name that ended in '/' and became empty by the cut above.
    if (Name.empty()) continue;
    const TDecodedVersion V = DecodeStoredName(Name);
    try {
      TStatementRun S(dm_->AltInsert);
      BindByName(*S, ":ID", Rec.FileID);
      BindByName(*S, ":VOLIDX", VolIdx);
      BindByName(*S, ":ALTNUM", Highest + 1);
      BindVersion(*S, V);
      BindByName(*S, ":PATHNAME", WideToUtf8(Name));
      BindNullByName(*S, ":DEPENDSONPATHNAME");
      S->Run();
      // Counted up after the insert has succeeded, so a refused name uses up no number: with
      // Highest 4, the first name gets 5, a second one fails with 6, and the third gets 6.
      ++Highest;
    } catch (const ESqliteError&) {
      // A name that cannot be stored (a row of volume 0 holds it already)
      // is left out; the others go on.
    }
  }
  CommitIfDue();
  return true;
}

// Replaces the rows instead of reconciling them as AddAlternates does. The deletion also takes the
// entry's MD5 tables and the rows of volume 0. The result is true when at least one row was
// stored.
bool tIBOSyncDatabase::AddAlternatesStringList(tDatabaseRec& Rec, TElWideStrings* List) {
  if (Rec.FileID == 0) throw EDBException("AddAlternates: rec.FileID=0");
  TScopedLock Guard(*this, "AASL");
  RequireModule("AddAlternatesStringList");
  (void)DeleteBinaryData(Rec.FileID, rtAlternates, RightVolIdx);
  // The old rows are already gone here, so an empty or missing list clears the alternates and
  // returns false.
  if (!List || List->Count() == 0) return false;
  MarkVolumeData(Rec, rtAlternates, RightVolIdx);
  bool Posted = false;
  try {
    for (int32_t I = 0; I < List->Count(); ++I) {
      const WideString Name = List->Get(I);
      if (Name.empty()) continue;
      TStatementRun S(dm_->AltInsert);
      BindByName(*S, ":ID", Rec.FileID);
      BindByName(*S, ":VOLIDX", RightVolIdx);
      // The number is the position in the list, so empty names leave gaps: "a", "", "b" are stored
      // as 1 and 3.
      BindByName(*S, ":ALTNUM", I + 1);
      // An empty version stores NULL numbers and kind 6, even if the name carries version tags.
      BindVersion(*S, TDecodedVersion{});
      BindByName(*S, ":PATHNAME", WideToUtf8(LastComponent(Name)));
      BindNullByName(*S, ":DEPENDSONPATHNAME");
      S->Run();
      Posted = true;
    }
  } catch (const std::exception&) {
    // The rows posted so far stay; the rest of the list is not stored.
  }
  CommitIfDue();
  return Posted;
}

// Updates the row of this name or inserts one, and returns its alternate number. Failures inside
// the try block are logged and give 0, which no new row gets as its number. AddBinaryData calls
// this within its savepoint and stores the result as the table's ALTNUM; no commit happens here.
int32_t tIBOSyncDatabase::AddOrEditOneAlternate(tDatabaseRec& Rec, int32_t VolIdx, const WideString& NameIn,
                                                int32_t Kind, int64_t SeqID, int64_t SeqNum, int64_t DependsOn,
                                                const WideString& DependsOnPathName) {
  const WideString Name = LastComponent(NameIn);
  MarkVolumeData(Rec, rtAlternates, VolIdx);
  TScopedLock Guard(*this, "AEOA");
  RequireModule("AddOrEditOneAlternate");
  try {
    if (Rec.FileID == 0) throw EDBException("rec.FileID=0");
    // RowId 0 stands for "no such row yet" and selects the insert below.
    int64_t RowId = 0, AltNum = 0;
    {
      TStatementRun S(dm_->AltByPathname);
      BindByName(*S, ":ID", Rec.FileID);
      BindByName(*S, ":VOLIDX", VolIdx);
      BindByName(*S, ":PATHNAME", WideToUtf8(Name));
      if (S->Step()) {
        RowId = S->ColumnInt64(0);
        AltNum = S->ColumnInt64(1);
      }
    }
    // DecodeStoredName corrects a version that depends on itself, but here it is refused, 0 on 0
    // included. A full version passes with -1.
    if (SeqNum == DependsOn) throw EDBException("SeqNum=DepsOn (2)");
    // The three numbers are checked before anything is written: a sequence ID of 3000000000
    // throws, and the call returns 0 with the row unchanged.
    const int32_t SeqID32 = FitInt32(SeqID, "Sequence ID");
    const int32_t SeqNum32 = FitInt32(SeqNum, "Sequence number");
    const int32_t DependsOn32 = FitInt32(DependsOn, "Depends-on sequence number");
    // Shared by the update and the insert, so both store the same fields. Each adds its own key:
    // the row ID or the new alternate number.
    const auto BindRow = [&](TSqliteStatement& S) {
      BindByName(S, ":ID", Rec.FileID);
      BindByName(S, ":VOLIDX", VolIdx);
      BindByName(S, ":PATHNAME", WideToUtf8(Name));
      BindByName(S, ":SEQNUM", SeqNum32);
      BindByName(S, ":SEQID", SeqID32);
      BindByName(S, ":DEPENDSONSEQUENCENUMBER", DependsOn32);
      BindByName(S, ":KIND", Kind);
      BindByName(S, ":DEPENDSONPATHNAME", WideToUtf8(DependsOnPathName), true);
    };
    if (RowId != 0) {
      // The update binds no ALTNUM: the row keeps the number under which its MD5 tables are found.
      TStatementRun S(dm_->AltUpdateOne);
      BindRow(*S);
      BindByName(*S, ":ROWID", RowId);
      S->Run();
    } else {
      // GetNextAltNum takes the database lock again while this method holds it, so the lock has to
      // allow nesting in one thread.
      AltNum = GetNextAltNum(Rec.FileID, VolIdx);
      const int32_t AltNum32 = FitInt32(AltNum, "Alternate number");
      TStatementRun S(dm_->AltInsert);
      BindRow(*S);
      BindByName(*S, ":ALTNUM", AltNum32);
      S->Run();
    }
    return static_cast<int32_t>(AltNum);
  } catch (const std::exception& E) {
    WriteRunLogLine(std::string("AddOrEditOneAlternate Exception: ") + E.what());
    return 0;
  }
}

// ---------------------------------------------------------------------------
// Looking up

int64_t tIBOSyncDatabase::GetNextAltNum(int32_t ID, int32_t VolIdx) {
  TScopedLock Guard(*this, "GNxA");
  try {
    RequireModule("GetNextAltNum");
    TStatementRun S(dm_->AltMaxNum);
    BindByName(*S, ":ID", ID);
    BindByName(*S, ":VOLIDX", VolIdx);
    if (!S->Step()) return 1;
    // The highest number plus one: 7 gives 8. A NULL maximum, which SQL returns when no row
    // matches, counts as 0 and gives 1.
    return ColumnOrZero(*S, 0) + 1;
  } catch (const std::exception&) {
    return 1;
  }
}

// Returns -1 for an unknown name, a failure or a number outside 32 bits; HasBinaryDataForName
// takes a negative result as "no table". Name is bound as given, whereas the adding methods store
// names without folders, so pass the bare name.
int32_t tIBOSyncDatabase::GetAltNumForName(int32_t ID, int32_t VolIdx, const WideString& Name) {
  TScopedLock Guard(*this, "GANPI");
  try {
    RequireModule("GetAltNumForName");
    TStatementRun S(dm_->AltByPathname);
    BindByName(*S, ":ID", ID);
    BindByName(*S, ":VOLIDX", VolIdx);
    BindByName(*S, ":PATHNAME", WideToUtf8(Name));
    if (!S->Step()) return -1;
    const int64_t AltNum = S->ColumnInt64(1);
    return AltNum < INT32_MIN || AltNum > INT32_MAX ? -1 : static_cast<int32_t>(AltNum);
  } catch (const std::exception&) {
    return -1;
  }
}

// An empty result covers a missing row, a failure and an unusable name alike; callers cannot tell
// them apart.
WideString tIBOSyncDatabase::GetAltPathName(int32_t ID, int32_t VolIdx, int64_t AltNum) {
  TScopedLock Guard(*this, "GPANI");
  try {
    RequireModule("GetAltPathName");
    TStatementRun S(dm_->AltByAltNum);
    BindByName(*S, ":ID", ID);
    BindByName(*S, ":VOLIDX", VolIdx);
    BindByName(*S, ":ALTNUM", AltNum);
    if (!S->Step()) return WideString();
    const std::string Name = S->ColumnText(0);
    // Logged before the check below, so a damaged name still shows up in the log.
    if (LogSyntheticDetails.load())
      WriteRunLogLine("Alt for ID " + std::to_string(ID) + " #" + std::to_string(AltNum) + " on vol " +
                      std::to_string(VolIdx) + ": " + Name);
    // A name whose characters were lost on the way in is no name.
    if (Name.find("???") != std::string::npos) return WideString();
    return Utf8ToWide(Name);
  } catch (const std::exception&) {
    return WideString();
  }
}

// Takes no lock and lets exceptions through: the callers hold the lock and have called
// RequireModule. The rows are copied out so that callers can update or delete them after the query
// has ended.
std::vector<tIBOSyncDatabase::TAltRow> tIBOSyncDatabase::ReadAltRows(int32_t ID, int32_t VolIdx) {
  std::vector<TAltRow> Rows;
  TStatementRun S(dm_->AltRows);
  BindByName(*S, ":ID", ID);
  BindByName(*S, ":VOLIDX", VolIdx);
  // The select's column order differs from the field order of TAltRow: the two names, columns 2
  // and 8, come after the numbers. The NULL state of column 8 is kept apart so that a move can
  // write NULL back instead of an empty text.
  while (S->Step())
    Rows.push_back({S->ColumnInt64(0), S->ColumnInt64(1), ColumnOrZero(*S, 3), ColumnOrZero(*S, 4),
                    ColumnOrZero(*S, 5), ColumnOrZero(*S, 6), S->ColumnInt64(7), Utf8ToWide(S->ColumnText(2)),
                    Utf8ToWide(S->ColumnText(8)), S->ColumnIsNull(8)});
  return Rows;
}

// Removes the row and the MD5 tables that carry its number; left behind, they could be taken for
// those of a later alternate with the same number.
void tIBOSyncDatabase::DeleteAltRow(int32_t ID, const TAltRow& Row) {
  {
    TStatementRun D(dm_->AltDeleteRow);
    BindByName(*D, ":ROWID", Row.RowId);
    D->Run();
  }
  TStatementRun M(dm_->MD5DeleteForAlt);
  BindByName(*M, ":ID", ID);
  // The row's own volume, not the one the caller asked for: the two differ for a row of volume 0.
  BindByName(*M, ":VOLIDX", Row.VolIdx);
  BindByName(*M, ":ALTNUM", Row.AltNum);
  M->Run();
}

std::unique_ptr<TElWideStrings> tIBOSyncDatabase::GetAlternates(const tDatabaseRec& Rec, int32_t VolIdx,
                                                                PInt64Array SeqIDs, PInt64Array SeqNums,
                                                                PInt64Array DependsOn, PInt64Array Kinds,
                                                                PInt64Array AltNums) {
  if (Rec.FileID == 0) throw EDBException("GetAlternates: rec.FileID=0");
  auto Result = std::make_unique<TElWideStrings>();
  TScopedLock Guard(*this, "GetAI");
  RequireModule("GetAlternates");
  // Cleared before the rows are read, so results of an earlier call do not shift the indexes.
  for (PInt64Array A : {SeqIDs, SeqNums, DependsOn, Kinds, AltNums})
    if (A) A->clear();
  for (const TAltRow& Row : ReadAltRows(Rec.FileID, VolIdx)) {
    Result->Add(Row.Name);
    if (SeqIDs) SeqIDs->push_back(Row.SeqID);
    if (SeqNums) SeqNums->push_back(Row.SeqNum);
    if (DependsOn) DependsOn->push_back(Row.DependsOn);
    if (Kinds) Kinds->push_back(Row.Kind);
    if (AltNums) AltNums->push_back(Row.AltNum);
  }
  return Result;
}

// ---------------------------------------------------------------------------
// Moving and the depends-on links

bool tIBOSyncDatabase::MoveOrRenameAlternates(int32_t OldID, int32_t NewID, int32_t VolIdx,
                                              const WideString& OldName, const WideString& NewName) {
  // With equal IDs this is a pure rename, with an empty OldName a pure move. A row that cannot be
  // moved is skipped, and the result is still true.
  if (OldID == 0 || NewID == 0) throw EDBException("MoveOrRenameAlternates: FileID=0");
  TScopedLock Guard(*this, "MvAlI");
  RequireModule("MoveOrRenameAlternates");
  // Row is a copy, since its names are rewritten before they are bound.
  for (TAltRow Row : ReadAltRows(OldID, VolIdx)) {
    if (!OldName.empty()) {
      ReplaceNamePart(Row.Name, OldName, NewName);
      // The links are kept by name, so they must change together with the names: from "report" to
      // "summary", a link to "report.1" has to become "summary.1".
      ReplaceNamePart(Row.DependsOnName, OldName, NewName);
    }
    try {
      TStatementRun U(dm_->AltMove);
      BindByName(*U, ":NEWID", NewID);
      BindByName(*U, ":PATHNAME", WideToUtf8(Row.Name));
      if (Row.DependsOnNameNull)
        BindNullByName(*U, ":DEPENDSONPATHNAME");
      else
        BindByName(*U, ":DEPENDSONPATHNAME", WideToUtf8(Row.DependsOnName));
      BindByName(*U, ":ROWID", Row.RowId);
      U->Run();
    } catch (const ESqliteError&) {
      // A row that would collide with one of the new entry stays where it
      // was, with its tables.
      continue;
    }
    // The tables are found by entry ID, volume and alternate number, and a rename changes none of
    // these.
    if (OldID == NewID) continue;
    // The alternate's tables go with it; one that would collide with a table
    // of the new entry is dropped rather than left pointing at nothing.
    try {
      TStatementRun M(dm_->MD5MoveForAlt);
      BindByName(*M, ":NEWID", NewID);
      BindByName(*M, ":ID", OldID);
      BindByName(*M, ":VOLIDX", Row.VolIdx);
      BindByName(*M, ":ALTNUM", Row.AltNum);
      M->Run();
    } catch (const ESqliteError&) {
      TStatementRun D(dm_->MD5DeleteForAlt);
      BindByName(*D, ":ID", OldID);
      BindByName(*D, ":VOLIDX", Row.VolIdx);
      BindByName(*D, ":ALTNUM", Row.AltNum);
      D->Run();
    }
  }
  return true;
}

// Searches by volume and name without an entry ID. No row and a failure both give an empty string.
WideString tIBOSyncDatabase::GetDependsOnPathName(int32_t VolIdx, const WideString& Name) {
  TScopedLock Guard(*this, "GDPNI");
  try {
    RequireModule("GetDependsOnPathName");
    TStatementRun S(dm_->AltByPathnameNoID);
    BindByName(*S, ":VOLIDX", VolIdx);
    BindByName(*S, ":PATHNAME", WideToUtf8(Name));
    return S->Step() ? Utf8ToWide(S->ColumnText(1)) : WideString();
  } catch (const std::exception&) {
    return WideString();
  }
}

// Unlike GetDependsOnPathName, this lets database errors through to the caller.
void tIBOSyncDatabase::AddDependsOnPathName(int32_t VolIdx, const WideString& Name,
                                            const WideString& DependsOnPathName) {
  TScopedLock Guard(*this, "ADOP");
  RequireModule("AddDependsOnPathName");
  int64_t RowId = 0;
  {
    TStatementRun S(dm_->AltByPathnameNoID);
    BindByName(*S, ":VOLIDX", VolIdx);
    BindByName(*S, ":PATHNAME", WideToUtf8(Name));
    // The link is set on an existing row; for an unknown name nothing is stored and nothing is
    // reported.
    if (!S->Step()) return;
    RowId = S->ColumnInt64(0);
  }
  TStatementRun U(dm_->AltUpdateDependsOn);
  BindByName(*U, ":DEPENDSONPATHNAME", WideToUtf8(DependsOnPathName));
  BindByName(*U, ":ROWID", RowId);
  U->Run();
}
