// Conversion of an older part-file database (".syncdb" and its part files)
// into a SQLite file that has just been created for it: the older store is
// opened read-only and never changed; the new file is filled in the one
// transaction that OpenDB then commits.
#include <stdexcept>

#include "engine/database/SyncIBODatabase_internal.h"
#include "engine/database/SyncSimpleMemDatabase.h"
#include "foundation/NxUtils_folders.h"

void tIBOSyncDatabase::ConvertV4Record(const tV4DatabaseRec& Older, tDatabaseRec& Rec) {
  if (Older.RecordType() != rtV4Main) throw std::runtime_error("r4.RecordType<>SyncV4Database.rtMain");
  Rec.RecordType = rtMain;
  Rec.FileID = Older.ID();
  for (int32_t V = 1; V <= kDBVolumeCount; ++V) {
    const tV4FileRec F = Older.File(V);
    tDBFileRec& D = Rec.Vol(V);
    D.LastAction = F.LastAction;
    D.LastActionTime = F.LastActionTime;
    D.FileTime = F.FileTime;
    D.FileSize = F.FileSize;
    D.Flags = F.Flags;
  }
}

int32_t tIBOSyncDatabase::ConvertV4Database(const std::string& OlderBase) {
  struct Modes {
    tIBOSyncDatabase& Db;
    ~Modes() {
      Db.MergeIDsMode = false;
      Db.holdCommits_ = false;
      Db.lastCommitTime_ = Db.clock_();
    }
  } Reset{*this};
  holdCommits_ = true;
  tSyncSimpleMemDatabase Older;
  if (!Older.OpenDB(OlderBase, true)) return 0;

  // Record 0 of the store as opened: the header of part 0, or all zero when
  // an index file left every part unloaded.
  tV4DatabaseRec Header;
  if (Older.ReadRecord(0, Header)) {
    tDBConfigRec Config{};
    for (int32_t I = 1; I <= kDBVolumeCount; ++I) {
      const size_t S = static_cast<size_t>(I - 1);
      Config.SysIDs[S] = Header.SysID(I);
      Config.VolIDs[S] = Header.VolID(I);
      Config.VolLabels[S] = Header.VolLabel(I);
      Config.LastUsed[S] = Header.LastUsed(I);
      Config.VolFlags[S] = Header.VolFlags(I);
      Config.VolSizes[S] = Header.VolSize(I);
    }
    Config.Version = Header.FormatVersion();
    WriteConfig(Config);
  }
  LeftVolIdx = 0;
  RightVolIdx = 0;
  MergeIDsMode = true;

  int32_t Converted = 0, GivenUp = 0;
  tDatabaseRec Rec;
  Rec.Clear();
  for (int32_t Part = 0; Part < Older.PartCount(); ++Part) {
    if (Older.CurrentPart != Part) (void)Older.LoadPart(Part);
    for (int32_t K = 1; K <= Older.Count(); ++K) {
      tV4DatabaseRec R;
      if (!Older.ReadRecord(K, R) || R.RecordType() != rtV4Main) continue;
      try {
        const int32_t OldID = R.ID();
        ConvertV4Record(R, Rec);
        Rec.PathName = Utf8ToWide(Older.GetPathName(R));
        const int32_t NewID = AddRecord(Rec.PathName, Rec, true);
        ++Converted;
        // Chunks are filed under the old ID: only an entry that kept it gets them.
        if (NewID <= 0 || NewID != OldID || R.ExtraData() <= 0) continue;
        try {
          std::unique_ptr<TElWideStrings> Names = Older.GetAlternates(R, 0);
          if (Names && Names->Count() > 0) (void)AddAlternatesStringList(Rec, Names.get());
        } catch (const std::exception&) {
          // The entry stays converted without its older versions.
        }
        uint16_t Slice = 0;
        std::array<uint8_t, kV4SequencePrefix> Prefix{};
        std::unique_ptr<TDBByteArray> Table = Older.GetBinaryData(OldID, rtV4MD5, Slice, &Prefix);
        if (Table && Table->GetLength() > 0) {
          uint32_t SeqNum = 0, SeqID = 0;
          for (int I = 3; I >= 0; --I) SeqNum = (SeqNum << 8) | Prefix[static_cast<size_t>(I)];
          for (int I = 7; I >= 4; --I) SeqID = (SeqID << 8) | Prefix[static_cast<size_t>(I)];
          try {
            (void)AddBinaryData(Rec, rtMD5, *Table, Slice, SeqID, SeqNum, 0, WideString(), 0, 6, WideString());
          } catch (const std::exception&) {
            // The entry stays converted without its checksums.
          }
        }
        (void)UpdateRecord(WideString(), NewID, Rec, true);
      } catch (const std::exception& E) {
        ++GivenUp;
        WriteRunLogLine("Skipped an entry of the older database: " + std::string(E.what()));
      }
    }
  }
  WriteRunLogLine("Converted the older database " + OlderBase + ": " + std::to_string(Converted) + " entries" +
                  (GivenUp > 0 ? ", " + std::to_string(GivenUp) + " given up" : std::string()));
  return Converted;
}
