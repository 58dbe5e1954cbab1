// The removal of old incremental versions after an upload: which stored
// versions of a file are still needed (young ones, the current base, one
// checkpoint per recent period or all of them, and whatever a kept version
// depends on), and the deletion of the others, oldest first, down to the
// profile's number of versions to keep.
#include <cmath>
#include <cstdio>
#include <vector>

#include "engine/copy/SyncPartialUpdateLogic.h"
#include "engine/database/SyncDatabase.h"
#include "engine/run/SyncProfileRunClass.h"
#include "filesystem/SyncFileStuff_direntries.h"
#include "filesystem/SysUtilsW.h"
#include "foundation/ElUnicodeStrings.h"
#include "foundation/NxFormatSettings.h"
#include "foundation/NxGlobal.h"
#include "foundation/NxUtils_filetimes.h"

namespace {

// Right-aligns the index to two places so that log lines line up: 5 becomes " 5", 12 stays "12",
// and larger numbers simply get wider.
std::string Two(int32_t I) {
  char Buf[16];
  std::snprintf(Buf, sizeof Buf, "%2d", I);
  return Buf;
}

// A stored name from the database is deleted only as a plain name inside the
// destination folder.
bool IsPlainName(const WideString& Name) {
  // The name is later joined to the destination folder, so a slash or a dot name would make the
  // path point somewhere other than a file directly in that folder.
  return !Name.empty() && Name != u"." && Name != u".." && Name.find(u'/') == WideString::npos &&
         Name.find(u'\0') == WideString::npos;
}

// With Quarter, integer division maps the month to the first of its quarter: August gives ((8 - 1)
// / 3) * 3 + 1 = 7, so 1 July.
TDateTime FirstOfMonth(TDateTime Day, bool Quarter) {
  uint16_t Y = 0, M = 0, D = 0;
  DecodeDate(Day, Y, M, D);
  if (Quarter) M = static_cast<uint16_t>(((M - 1) / 3) * 3 + 1);
  return EncodeDate(Y, M, 1);
}

}  // namespace

// Works in two phases: first it marks versions in Needed, then it deletes unmarked ones. Each
// early return comes before the second phase, so nothing has been deleted by then.
void TPartialUpdateLogic::RemoveOldIncrementals(TFileListEntry& Entry, const WideString& PathName,
                                                const WideString& DestFolder, int32_t VolIdx,
                                                tNxFolderTraverse* Traverser) {
  tSyncProfileRun& Run = *Profile;
  if (Run.TestMode != 0) return;
  tSyncDatabase* Db = Run.RunDatabase();
  if (Db == nullptr || !Db->IsOpen) return;
  RunLogDetailLine("RemoveOldIncrementals for " + WideToUtf8(PathName));
  // The guard lives until the method returns, so lookup, marking and deletion all run under this
  // lock.
  TFileListDatabase::TScopedLock Guard(*Db, "PUL2");
  WideString Key = PathName;
  const int32_t ID = Db->FindRecord(Key, false);
  tDatabaseRec Rec;
  if (ID < 1 || !Db->ReadEntryByID(ID, Rec)) return;
  RunLogDetailLine("FileID: " + std::to_string(ID) + " VolIdx:" + std::to_string(VolIdx));
  Int64Array SeqIDs, SeqNums, Deps, Kinds;
  std::unique_ptr<TElWideStrings> Names = Db->GetAlternates(Rec, VolIdx, &SeqIDs, &SeqNums, &Deps, &Kinds);
  const int32_t Count = Names ? Names->Count() : 0;
  RunLogDetailLine("Alternates for " + WideToUtf8(PathName) + ": " + std::to_string(Count));
  for (int32_t I = 0; I < Count; ++I) RunLogDetailLine(WideToUtf8(Names->Get(I)));
  if (Count == 0) return;
  const TDateTime Now = NowLocal();
  // Ages are measured from the uploaded file's own time, or from now when that time is not set.
  // Capping at now keeps a file dated in the future from pushing the cutoff forward and ageing
  // versions early.
  const TDateTime RefDate = std::min(Entry.RightTime > 0 ? UTCFileTimeToDateTime(Entry.RightTime) : Now, Now);
  const TDateTime Cutoff = RefDate - Run.RemoveIncrementalsOlderThanDays;
  std::vector<bool> Needed(static_cast<size_t>(Count), false);
  std::vector<TDateTime> Dates(static_cast<size_t>(Count), 0);
  const auto Name = [&](int32_t I) { return WideToUtf8(Names->Get(I)); };

  bool Shortcut = false;
  // When neither the new upload nor the newest MaxVersions versions depend on another one, no
  // chain has to be traced. With 8 versions and MaxVersions 3, Low is 5 and indexes 7, 6 and 5 are
  // checked, then marked.
  if (DependsOn == -1 && CPKind == 6 && Run.KeepMultipleVersions && Run.KeepOnlyXIfAllBlocksChange) {
    bool AllComplete = true;
    const int32_t Low = std::max(0, Count - Run.MaxVersions);
    for (int32_t I = Count - 1; I >= Low; --I)
      if (Kinds[I] < 6 || Deps[I] >= 0) AllComplete = false;
    if (AllComplete) {
      RunLogDetailLine("The current file and the previous " + std::to_string(Run.MaxVersions) +
                       " versions are all complete uploads, so we can remove all older versions.");
      for (int32_t I = Count - 1; I >= Low; --I) Needed[I] = true;
      Shortcut = true;
    }
  }
  for (int32_t I = Count - 1; I >= 0; --I) {
    DirType Dir;
    bool TooSmall = false;
    (void)Dir.InitForPath(Names->Get(I), TooSmall, false, true, false);
    // A time whose upper half is zero counts as unknown and becomes date 0, so age alone will not
    // keep that version.
    Dates[I] = (Dir.ModificationTime >> 32) != 0 ? UTCFileTimeToDateTime(Dir.ModificationTime) : 0;
  }
  if (!Shortcut) {
    RunLogDetailLine("Cutoff date & time for keeping all versions: " + FormatDateTime("c", Cutoff));
    bool Found = false;
    for (int32_t I = 0; I < Count; ++I) {
      // Looks for the version the new upload is based on. Sequence numbers are only meaningful
      // together with their sequence ID, so both must match.
      if (SeqIDs[I] != static_cast<int64_t>(SeqID) || SeqNums[I] != DependsOn) continue;
      Needed[I] = true;
      RunLogDetailLine(Two(I) + " direct dependency -> " + Name(I) + ": needed (kind " + std::to_string(Kinds[I]) +
                       ", seq#" + std::to_string(SeqNums[I]) + ")");
      DirType Dir;
      bool TooSmall = false;
      (void)Dir.InitForPath(Names->Get(I), TooSmall, false, true, false);
      // The chain values obtained from the stored name must agree with the database columns, since
      // the marking below relies on those columns to follow dependencies.
      Found = Dir.ChainKind == Kinds[I] && Dir.ChainSequence == SeqNums[I] && Dir.ChainId == SeqIDs[I] &&
              Dir.ChainOther == Deps[I];
      if (!Found) RunLogDetailLine("Alternates data needs to be updated.");
      break;
    }
    if (!Found) {
      RunLogDetailLine("List of alternates is incomplete, not cleaning up");
      return;
    }
    if (Run.RemoveCheckpoints == tRemoveCheckpoints::rcDWMQ) {
      int32_t J = Count - 1;
      TDateTime PeriodStart = std::trunc(RefDate);
      // Walks back over 7 days, 3 weeks, 2 months and 3 quarters, each period starting before the
      // last one. The week formula gives the Sunday before the given day: from day 45000 it yields
      // 44997, then 44990.
      for (int32_t Period = 1; Period <= 15; ++Period) {
        if (Period <= 7) PeriodStart -= 1;
        else if (Period <= 10) PeriodStart = std::floor((PeriodStart - 1 + 6) / 7) * 7 - 6;
        else PeriodStart = FirstOfMonth(PeriodStart - 1, Period > 12);
        if (J <= 0) {
          RunLogDetailLine("No item found for period beginning on " + FormatDateTime("ddddd", PeriodStart));
          continue;
        }
        while (J > 0 && Dates[J - 1] >= PeriodStart) --J;
        // Takes the oldest version with a nonzero kind from J onwards, or the newest version if
        // there is none. With kinds 6, 0, 3, 0 and J = 1, index 2 is picked.
        int32_t Pick = Count - 1;
        for (int32_t K = J; K < Count; ++K)
          if (Kinds[K] != 0) {
            Pick = K;
            break;
          }
        if (!Needed[Pick])
          RunLogDetailLine(Two(Pick) + " needed as kind " + std::to_string(Kinds[Pick]) + " for period beginning on " +
                           FormatDateTime("ddddd", PeriodStart) + ": " + Name(Pick) + " (seq#" +
                           std::to_string(SeqNums[Pick]) + ")");
        Needed[Pick] = true;
      }
    }
    // Repeats until a pass marks nothing new, because a version marked late in a pass may itself
    // depend on one already passed over. Flags are never cleared here, so the loop ends.
    for (bool Changed = true; Changed;) {
      Changed = false;
      for (int32_t I = Count - 1; I >= 0; --I) {
        const bool Keep = Dates[I] >= Cutoff || Needed[I] ||
                          (Kinds[I] > 0 && Run.RemoveCheckpoints == tRemoveCheckpoints::rcNone);
        if (!Keep) continue;
        if (!Needed[I]) Changed = true;
        Needed[I] = true;
        RunLogDetailLine(Name(I) + ": needed (is kind " + std::to_string(Kinds[I]) + ", seq ID " +
                         std::to_string(SeqIDs[I]) + ", seq#" + std::to_string(SeqNums[I]) + ", needs seq#" +
                         std::to_string(Deps[I]) + ")");
        // An entry that names itself as its base would end the chain at itself and leave its
        // predecessor unmarked. Number 5 depending on 5 becomes 4; number 0 becomes -1, meaning no
        // dependency.
        if (Deps[I] == SeqNums[I] && (SeqNums[I] > 0 || SeqIDs[I] > 0)) {
          Deps[I] = SeqNums[I] - 1;
          RunLogDetailLine("   -> error corrected, depends on now #" + std::to_string(Deps[I]));
        }
        if (Deps[I] >= 0 && SeqIDs[I] > 0)
          for (int32_t K = 0; K < Count; ++K)
            if (SeqIDs[K] == SeqIDs[I] && SeqNums[K] == Deps[I] && !Needed[K]) {
              Needed[K] = true;
              Changed = true;
              RunLogDetailLine(Two(K) + " -> " + Name(K) + ": needed (kind " + std::to_string(Kinds[K]) + ", seq#" +
                               std::to_string(Deps[I]) + ")");
            }
      }
    }
  }
  const int32_t Keep = Run.KeepMultipleVersions ? Run.MaxVersions : 0;
  int32_t Remaining = Count;
  const WideChar Delim = Traverser != nullptr ? Traverser->PathDelimiter() : u'/';
  // Needed versions are passed over but still count in Remaining. With 6 versions, Keep 4 and only
  // index 0 needed, indexes 1 and 2 are handled and the loop stops.
  for (int32_t I = 0; I < Count && Remaining > Keep; ++I) {
    if (Needed[I]) continue;
    const WideString Version = Names->Get(I);
    RunLogDetailLine(Two(I) + " >> " + Name(I) + ": not needed (kind " + std::to_string(Kinds[I]) + ", seq#" +
                     std::to_string(SeqNums[I]) + ")");
    --Remaining;
    if (!IsPlainName(Version)) {
      RunLogDetailLine("Not deleting a version whose stored name is not a plain name: " + Name(I));
      continue;
    }
    // Trailing delimiters are stripped so that exactly one separates folder and name; a bare root
    // becomes empty and gets its delimiter back in the join.
    WideString Folder = DestFolder;
    while (!Folder.empty() && Folder.back() == Delim) Folder.pop_back();
    const WideString Path = Folder + WideString(1, Delim) + Version;
    int32_t Folders = 0, Versions = 0, Deleted = 0;
    bool Gone = false;
    int64_t FileTime = 0;
    (void)Run.DeleteFileOnSide(Path, Run.RunBasePath(true), Folders, Versions, Deleted, false, false,
                               Run.RecycleDeletedFiles && !Run.DeleteOlderVersionsPermanently, true, FileTime, true,
                               false, false, 0, Gone, Traverser);
    if (TElWideStrings* Details = Entry.GetFileDetails()) {
      const int32_t At = Details->IndexOf(Version);
      if (At >= 0) Details->Delete(At);
    }
  }
}
