// The diagnostic dump of the SQLite database: the volume table, then every
// entry in path order with its volume records, alternates and checksum
// tables, written as a text file that replaces FileName when complete.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "engine/database/SyncIBODatabase_internal.h"
#include "filesystem/SyncFileStuff_sizes.h"
#include "filesystem/UiServices.h"
#include "foundation/NxAnsiStringUtils_fixed.h"
#include "foundation/NxFormatSettings.h"
#include "foundation/NxUtils_filetimes.h"
#include "platform/PosixFile.h"
#include "platform/WinErrors.h"

namespace {

const char* const kCopyModeNames[] = {
    "cmNot",          "cmLeftToRight",        "cmRightToLeft",           "cmUndetermined",
    "cmConflict",     "cmMove",               "cmUnsuccessful",          "cmDelete",
    "cmDeleteFromSource", "cmLeftToRightAfterRename", "cmRightToLeftAfterRename", "cmRenameLeftCopyBoth",
    "cmRenameRightCopyBoth", "cmAdjustCase",  "cmAdjustFolderTime",      "cmSkipped",
    "cmOwner",        "cmGroup",              "cmPermissions",           "cmOwnPerm",
    "cmGrpPerm",      "cmAttributes",         "cmRename",                "cmDefault"};

std::string CopyModeName(uint8_t Code) {
  if (Code >= std::size(kCopyModeNames)) throw ERangeError("Action code " + std::to_string(Code) + " out of range");
  return kCopyModeNames[Code];
}

// Short date, then long time; the time left out at midnight.
std::string DateTimeText(TDateTime D) {
  try {
    return FormatDateTime("c", D);
  } catch (const std::exception&) {
    return std::to_string(D);
  }
}

std::string RightAligned(int64_t Value, size_t Width) {
  std::string S = std::to_string(Value);
  return S.size() >= Width ? S : std::string(Width - S.size(), ' ') + S;
}

void ShowCaption(const std::string& Text) {
  if (TFProgress* Window = UsableProgressWindow()) Window->SetCaptionW(Utf8ToWide(Text));
}

// Collects the dump's text and writes it in pieces into the new file.
class TDumpWriter {
 public:
  explicit TDumpWriter(const std::string& FileName) : name_(FileName) {
    if (const int Err = file_.CreateBeside(FileName, 0600); Err != 0) Fail("create", Err);
  }
  void Line(const std::string& Text) {
    buf_ += Text;
    buf_ += '\n';
    if (buf_.size() >= 65536) Flush();
  }
  void Raw(const std::string& Text) { buf_ += Text; }
  void Finish() {
    Flush();
    if (const int Err = file_.SyncAndClose(); Err != 0) Fail("write", Err);
    if (const int Err = file_.KeepAs(name_); Err != 0) Fail("replace", Err);
  }

 private:
  void Flush() {
    if (const int Err = file_.Write(buf_); Err != 0) Fail("write", Err);
    buf_.clear();
  }
  [[noreturn]] void Fail(const char* What, int Err) {
    throw EInOutError(std::string("Cannot ") + What + " the dump file " + name_ + ": " + std::strerror(Err),
                      ErrnoToWinError(Err));
  }
  std::string name_;
  TempBeside file_;
  std::string buf_;
};

}  // namespace

void tIBOSyncDatabase::Dump(const std::string& FileName) {
  bool Idle = false;
  if (!DumpBusy.compare_exchange_strong(Idle, true)) return;
  struct BusyReset {
    std::atomic<bool>& Flag;
    ~BusyReset() { Flag = false; }
  } Reset{DumpBusy};
  {
    TScopedLock Guard(*this, "Dump");
    RequireModule("Dump");
    ShowCaption("Dumping Lodestate Database");
    TDumpWriter Out(FileName);
    tDBConfigRec Config;
    ReadConfig(Config);
    Out.Line("Firebird Database dump. LeftVolIdx:" + std::to_string(LeftVolIdx) +
             ", RightVolIdx:" + std::to_string(RightVolIdx));
    Out.Line("");
    Out.Line("List of volumes.");
    for (size_t V = 0; V < static_cast<size_t>(kDBVolumeCount); ++V)
      Out.Line(std::to_string(V + 1) + ". Sys=" + Config.SysIDs[V] + " Vol=" + std::to_string(Config.VolIDs[V]) +
               " " + Config.VolLabels[V] + " LastUsed:" + DateTimeText(Config.LastUsed[V]) +
               " path=" + Config.Paths[V] + " flags=" + std::to_string(Config.VolFlags[V]) +
               " size=" + std::to_string(Config.VolSizes[V]));
    Out.Raw("\r\nList of files.\r\n");
    Out.Line("");

    TSqliteStatement Entries = dm_->Conn.Prepare(std::string("SELECT ") + kEntryColumns +
                                                 " FROM ENTRIES ORDER BY PATHNAME COLLATE NOCASE, "
                                                 "PATHNAME COLLATE BINARY;");
    TSqliteStatement Alternates = dm_->Conn.Prepare(
        "SELECT ALTNUM, SEQNUM, SEQID, KIND, DEPENDSONSEQUENCENUMBER, PATHNAME FROM ALTERNATES WHERE (ID=:ID) AND "
        "((VOLIDX=:VOLIDX) OR (VOLIDX=0)) ORDER BY ALTNUM;");
    TSqliteStatement Tables = dm_->Conn.Prepare(
        "SELECT KIND, ALTNUM, VOLIDX, SLICESIZE, length(DATA), UPDATED, SEQNUM, SEQID FROM MDFIVES WHERE ID=:ID AND "
        "((VOLIDX=:VOLIDX) OR (VOLIDX=0)) ORDER BY UPDATED DESC;");
    while (Entries.Step()) {
      tDatabaseRec Rec;
      ReadEntryColumns(Entries, Rec);
      Out.Line("ID=" + RightAligned(Rec.FileID, 6) + " : " + WideToUtf8(Rec.PathName) +
               ", Parent ID:" + std::to_string(Rec.ParentID));
      for (int32_t V = 1; V <= kDBVolumeCount; ++V) {
        const tDBFileRec& R = Rec.Vol(V);
        if (R.LastAction != cmNot || R.LastActionTime != 0 || R.FileSize != 0)
          Out.Line("   vol " + std::to_string(V) + " Last Action:" + FixWidth(CopyModeName(R.LastAction), 13) +
                   " on " + DateTimeText(R.LastActionTime) + " filetime:" + FileTimeToText(R.FileTime, false, true) +
                   " filesize:" + SizeToTextOrUnknown(R.FileSize, true, -1) + " flags:" + std::to_string(R.Flags) +
                   " orig: " + WideToUtf8(Rec.OrigName(V)) + " split: " + std::to_string(R.SplitZipParts) +
                   " seq: " + std::to_string(R.SeqNum) + "/" + std::to_string(R.SeqID) +
                   " CPKind: " + std::to_string(R.CPKind) + " DependsOn: " + std::to_string(R.DependsOn));
        {
          TStatementRun A(Alternates);
          BindByName(*A, ":ID", Rec.FileID);
          BindByName(*A, ":VOLIDX", V);
          while (A->Step())
            Out.Line("        alt #" + std::to_string(A->ColumnInt64(0)) + ", seq " +
                     std::to_string(A->ColumnInt64(1)) + "/" + std::to_string(A->ColumnInt64(2)) + ", kind " +
                     std::to_string(A->ColumnInt64(3)) + ", depson " + std::to_string(A->ColumnInt64(4)) + ": " +
                     A->ColumnText(5));
        }
        try {
          TStatementRun T(Tables);
          BindByName(*T, ":ID", Rec.FileID);
          BindByName(*T, ":VOLIDX", V);
          while (T->Step()) {
            TDateTime Updated = 0;
            const std::string When = ReadSqlTimestamp(*T, 5, Updated) ? DateTimeText(Updated) : T->ColumnText(5);
            Out.Line("        bin:  kind=" + std::to_string(T->ColumnInt64(0)) + ", altnum=" +
                     std::to_string(T->ColumnInt64(1)) + ", VolIdx=" + std::to_string(T->ColumnInt64(2)) +
                     ", SliceSize=" + std::to_string(T->ColumnInt64(3)) + ", len=" +
                     std::to_string(T->ColumnInt64(4)) + " dated " + When + " (UTC), seq: " +
                     std::to_string(T->ColumnInt64(6)) + "/" + std::to_string(T->ColumnInt64(7)));
          }
        } catch (const ESqliteError& E) {
          Out.Line(E.what());
        }
      }
    }
    Out.Finish();
  }
  ShowCaption("Reading folders");
}
