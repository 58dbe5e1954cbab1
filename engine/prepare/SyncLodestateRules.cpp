// The Lodestate rule table: the rules in their order of precedence and the
// conflict setting's choice. Nothing here reads a file, the database or the
// profile object: every rule sees only the row's facts.
#include "engine/prepare/SyncLodestateRules.h"

namespace {

using TResult = std::optional<TLodestateOutcome>;

TLodestateOutcome Keep() { return {}; }
TLodestateOutcome Set(TCopyMode A) { return {TLodestateEffect::Set, A}; }
TLodestateOutcome Conflict(const TLodestateFacts& F, TCopyMode Base) {
  return {TLodestateEffect::Conflict, ResolveConflict(F, Base)};
}
bool IsCopy(TCopyMode A) { return A == cmLeftToRight || A == cmRightToLeft; }

// Two listed files that hold the same: equal sizes and times (with the
// profile's tolerances) and no comparison that found them different.
bool SidesEqual(const TLodestateFacts& F) { return F.SizesEqual && F.TimesEqual && !F.ContentsDiffer; }

// The action for a pair of files that the "detect unchanged" settings give:
// an unchanged side takes the other's change, or nothing is done.
TCopyMode UnchangedSideAction(const TLodestateFacts& F) {
  TCopyMode A = F.Action;
  if (F.Action == cmConflict && F.ModifiedLeft == F.ModifiedRight) return A;
  if (F.DetectUnchangedLeft && !F.ModifiedLeft) A = F.ModifiedRight ? cmRightToLeft : cmNot;
  if (F.DetectUnchangedRight && !F.ModifiedRight) A = F.ModifiedLeft ? cmLeftToRight : cmNot;
  return A;
}

bool NewOnBoth(const TLodestateFacts& F) {
  return F.LeftData && F.RightData && !F.LeftFolder && !F.RightFolder;
}
TLodestateOutcome NotRecorded(TLodestateOutcome O, const TLodestateFacts& F) {
  O.NewOnBothSides = NewOnBoth(F);
  return O;
}

// A name that is a file on one side and a folder on the other, recorded, and
// as recorded on exactly one side: the other side's change replaces it.
TResult KindChangedOnOneSide(const TLodestateFacts& F) {
  if (!F.KindDiffers() || !F.Recorded || F.LeftAsRecorded == F.RightAsRecorded) return {};
  if (!(F.LeftAsRecorded ? F.RightToLeft : F.LeftToRight)) return {};
  TLodestateOutcome O = Set(F.LeftAsRecorded ? cmRightToLeft : cmLeftToRight);
  O.KindReplaced = true;
  return O;
}

// Any other file/folder pair stays the conflict the listing made of it.
TResult KindConflict(const TLodestateFacts& F) { return F.KindDiffers() ? TResult(Keep()) : TResult(); }

// A modified side whose recorded time is no real time: the record says
// nothing about it.
TResult RecordDateUnusable(const TLodestateFacts& F) {
  return F.Recorded && F.RecordDateUnusable ? TResult(Keep()) : TResult();
}

// Both files changed since the record, to one size and times an exact hour
// apart: the hour rule would take them as equal, but the record shows two
// edits.
TResult BothChangedAnHourApart(const TLodestateFacts& F) {
  if (!F.BothFiles() || !F.Recorded || !F.ModifiedLeft || !F.ModifiedRight || !F.DetectBothSidesChanged) return {};
  if (!F.SizesEqual || !F.TimesEqualHourOnly || F.CrossLeft || F.CrossRight) return {};
  return Conflict(F, F.TimeOrder > 0 ? cmLeftToRight : cmRightToLeft);
}

// Not recorded, a regular file on one side and a link on the other: a
// conflict as two different new files are, whatever the "new on both
// sides" setting (the link's target is no version of the file's content),
// and the one a resolution replaces is kept.
TResult FileAgainstNewLink(const TLodestateFacts& F) {
  if (F.Recorded || !F.FileAgainstLink()) return {};
  TLodestateOutcome O = Conflict(F, F.Action == cmNot ? cmConflict : F.Action);
  // A link is copied or left, never renamed aside: a setting that keeps
  // both by renaming one leaves this pair to its user.
  if (!IsCopy(O.Action)) O.Action = cmConflict;
  O.NewOnBothSides = true;
  return O;
}

// The listing took the two files for equal within the tolerances between
// the sides, but the record shows one of them written since: that edit is
// carried; both written since, to one size: a conflict (unless a comparison
// found the contents the same).
TResult ChangedWithinTolerance(const TLodestateFacts& F) {
  if (F.Action != cmNot || !F.BothFiles() || !F.Recorded || !F.RecordedLeft || !F.RecordedRight) return {};
  if (!F.ChangedLeft() && !F.ChangedRight()) return {};
  if (F.ContentsEqual || F.SideKeepsNoTimes || F.RecordDateUnusable) return {};
  // (Both changed, one of them to the other's old copy: the settings for
  // unchanged sides decide, as for any such pair.)
  // Both changed to one size and the very same time (the user copied one
  // over the other, keeping its time): in step, as the listing found.
  if (F.ChangedLeft() && F.ChangedRight() && F.SizesEqual && F.TimeOrder == 0) return {};
  if (F.ChangedLeft() && F.ChangedRight())
    return F.DetectBothSidesChanged && !F.CrossLeft && !F.CrossRight ? TResult(Conflict(F, cmConflict)) : TResult();
  if (!(F.ChangedLeft() ? F.LeftToRight : F.RightToLeft)) return {};
  return Set(F.ChangedLeft() ? cmLeftToRight : cmRightToLeft);
}

// The listing found nothing to do.
TResult InStep(const TLodestateFacts& F) { return F.Action == cmNot ? TResult(Keep()) : TResult(); }

// A folder on both sides (or on neither): its files decide.
TResult FolderPair(const TLodestateFacts& F) {
  return F.LeftFolder && F.LeftData == F.RightData ? TResult(Keep()) : TResult();
}

// The first run over a side that keeps no times: two files of one size (and
// one checksum where the side gives one) are the same file.
TResult SameSizeWithoutTimes(const TLodestateFacts& F) {
  if (F.Recorded || !F.SideKeepsNoTimes || !NewOnBoth(F) || !F.SizesEqual || F.ChecksumsDiffer || F.ContentsDiffer)
    return {};
  return NotRecorded(Set(cmNot), F);
}

// A path the database cannot record, present on both sides and different:
// nothing tells which side changed, so it is a conflict as a pair new on
// both sides is, whatever the "new on both sides" setting and the times say
// (the version a resolution replaces is kept).
TResult TooLongBothSides(const TLodestateFacts& F) {
  if (!F.PathTooLong || !F.BothFiles() || SidesEqual(F)) return {};
  TLodestateOutcome O = Conflict(F, F.Action);
  O.NewOnBothSides = true;
  return O;
}

// Not recorded, present on both sides and different: new on both sides.
TResult NewOnBothSides(const TLodestateFacts& F) {
  if (F.Recorded || !F.BothNewConflict || !F.LeftData || !F.RightData || SidesEqual(F)) return {};
  return NotRecorded(Conflict(F, F.Action), F);
}

// A path the database cannot record, on one side only and there since
// before the last run: the other side's copy was deleted (or moved away).
// That is not carried, and not undone by copying the file back either.
TResult TooLongToRecord(const TLodestateFacts& F) {
  if (!F.PathTooLong || F.ExistsLeft == F.ExistsRight || !F.ExistedAtLastRun) return {};
  return NotRecorded(Set(cmNot), F);
}

// Not recorded: the listing's decision stands.
TResult NotInDatabase(const TLodestateFacts& F) { return F.Recorded ? TResult() : NotRecorded(Keep(), F); }

// Both files changed since the record, and they differ.
TResult BothChanged(const TLodestateFacts& F) {
  if (!F.BothFiles() || !F.ChangedLeft() || !F.ChangedRight() || !F.DetectBothSidesChanged) return {};
  if (F.CrossLeft || F.CrossRight || SidesEqual(F)) return {};
  return Conflict(F, UnchangedSideAction(F));
}

// One file changed since the record: it wins over the unchanged side,
// whichever way its time moved.
TResult OneSideChanged(const TLodestateFacts& F) {
  if (!F.BothFiles() || F.ChangedLeft() == F.ChangedRight()) return {};
  return Set(F.ChangedLeft() ? cmLeftToRight : cmRightToLeft);
}

// Neither file changed since both were recorded: they were in step then and
// still are, whatever their times say.
TResult NeitherChanged(const TLodestateFacts& F) {
  if (!F.BothFiles() || F.ChangedLeft() || F.ChangedRight()) return {};
  const TCopyMode A = UnchangedSideAction(F);
  return Set(IsCopy(A) && F.RecordedLeft && F.RecordedRight ? cmNot : A);
}

// Both files changed, to the same content or swapped: the settings for
// unchanged sides decide.
TResult BothChangedAlike(const TLodestateFacts& F) {
  return F.BothFiles() ? TResult(Set(UnchangedSideAction(F))) : TResult();
}

// No deletion is decided in a run that created a base folder.
TResult BaseFolderCreated(const TLodestateFacts& F) {
  return F.BaseCreated && F.DeletionSeen() ? TResult(Keep()) : TResult();
}

// Deleted on one side, changed on the other since the record: the change
// is copied back.
TResult DeletedButEdited(const TLodestateFacts& F) {
  if (!F.DeletionSeen()) return {};
  if (!F.ExistsLeft && F.ModifiedRight) return Set(cmRightToLeft);
  if (!F.ExistsRight && F.ModifiedLeft) return Set(cmLeftToRight);
  return {};
}

// The run deleted this name before, and the remaining file is newer than
// that deletion.
TResult NewerThanOurDeletion(const TLodestateFacts& F) {
  return F.DeletionSeen() && F.DeletedByUsLater ? TResult(Keep()) : TResult();
}

// A database that failed a write is no ground for a deletion.
TResult DatabaseNotWritable(const TLodestateFacts& F) {
  return F.DeletionSeen() && F.DatabaseWriteFailed ? TResult(Keep()) : TResult();
}

// Deleted on one side, by a profile that leaves deletions alone.
TResult DeletionIgnored(const TLodestateFacts& F) {
  if (!F.DeletionSeen() || F.DeletedFileAction != TSCActions::scaNothing) return {};
  return TLodestateOutcome{TLodestateEffect::IgnoreDeletion, cmNot};
}

// Deleted on one side: deleted on the other.
TResult DeletedOnOneSide(const TLodestateFacts& F) {
  if (!F.DeletionSeen() || !F.AllowDeletions) return {};
  if (F.DeletedFileAction != TSCActions::scaDelete && F.DeletedFileAction != TSCActions::scaDeletePermanently)
    return {};
  const bool DirectionAllows = (F.ExistsRight && F.LeftToRight) || (F.ExistsLeft && F.RightToLeft);
  if (!DirectionAllows) return {};
  return TLodestateOutcome{TLodestateEffect::Delete, cmDelete};
}

TResult Otherwise(const TLodestateFacts&) { return Keep(); }

}  // namespace

const std::vector<TLodestateRule>& LodestateRules() {
  static const std::vector<TLodestateRule> Rules = {
      {"kind changed on one side", false, KindChangedOnOneSide},
      {"kind conflict", false, KindConflict},
      {"record date unusable", false, RecordDateUnusable},
      {"both changed an hour apart", false, BothChangedAnHourApart},
      {"file against a new link", false, FileAgainstNewLink},
      {"changed within the tolerance", false, ChangedWithinTolerance},
      {"in step", false, InStep},
      {"folder pair", false, FolderPair},
      {"same size without times", false, SameSizeWithoutTimes},
      {"too long to record on both sides", false, TooLongBothSides},
      {"new on both sides", false, NewOnBothSides},
      {"too long to record", false, TooLongToRecord},
      {"not in database", false, NotInDatabase},
      {"both changed", false, BothChanged},
      {"one side changed", false, OneSideChanged},
      {"neither changed", false, NeitherChanged},
      {"both changed alike", false, BothChangedAlike},
      {"base folder created", false, BaseFolderCreated},
      {"deleted but edited", true, DeletedButEdited},
      {"newer than our deletion", true, NewerThanOurDeletion},
      {"database not writable", true, DatabaseNotWritable},
      {"deletion ignored", true, DeletionIgnored},
      {"deleted on one side", true, DeletedOnOneSide},
      {"deletion not carried", true, [](const TLodestateFacts& F) {
         return F.DeletionSeen() ? TResult(Keep()) : TResult();
       }},
      {"otherwise", false, Otherwise},
  };
  return Rules;
}

TLodestateDecision DecideLodestate(const TLodestateFacts& F) {
  for (const TLodestateRule& R : LodestateRules())
    if (TResult O = R.Decide(F)) return {&R, *O};
  return {&LodestateRules().back(), Keep()};
}

TCopyMode ResolveConflict(const TLodestateFacts& F, TCopyMode Base) {
  TDCActions Choice = F.DateConflictAction;
  // Newest wins: where the listing left the pair a conflict (times within
  // the tolerance between the sides), the exact times still tell the newer
  // one; only equal times leave it a conflict.
  if ((Choice == TDCActions::dcaTakeNewest || Choice == TDCActions::dcaUnused) && Base == cmConflict) {
    if (F.TimeOrder != 0 && (F.TimeOrder > 0 ? F.LeftToRight : F.RightToLeft))
      return F.TimeOrder > 0 ? cmLeftToRight : cmRightToLeft;
    Choice = TDCActions::dcaNothing;
  }
  switch (Choice) {
    case TDCActions::dcaNothing:
    case TDCActions::dcaPrompt:
      return cmConflict;
    case TDCActions::dcaCopySource2Dest:
      return cmLeftToRight;
    case TDCActions::dcaCopyDest2Source:
      return cmRightToLeft;
    case TDCActions::dcaRenameOneSource:
      if (F.LeftToRight && F.RightToLeft)
        return ((Base == cmLeftToRight || F.RightForeign) && !F.LeftForeign) ? cmRenameLeftCopyBoth
                                                                             : cmRenameRightCopyBoth;
      if (F.LeftToRight) return cmLeftToRightAfterRename;
      if (F.RightToLeft) return cmRightToLeftAfterRename;
      return cmNot;
    default:
      return Base;  // the standard decision (the newer wins) stands
  }
}
