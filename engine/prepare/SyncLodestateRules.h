// The Lodestate decision of one two-way row as a table of small rules: each a
// pure function of the row's facts (its two sides, its record, the profile's
// settings), tried in one written order; the first rule that applies decides.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "engine/profile/SyncProfileBaseClass_types.h"
#include "filesystem/SyncCopyMode.h"

// Everything one row's decision rests on, gathered once before the table runs.
struct TLodestateFacts {
  // The row's two sides as listed.
  bool ExistsLeft = false, ExistsRight = false;
  bool LeftFolder = false, RightFolder = false;
  bool LeftData = false, RightData = false;  // the side's data was listed
  bool LeftLink = false, RightLink = false;  // the side's item is a symbolic link
  TCopyMode Action = cmUndetermined;         // the pair decision before this one
  // The sides' sizes agree, and their times (with the profile's tolerances;
  // "HourOnly": only through the exact-hour rule); the contents were not
  // found different.
  bool SizesEqual = false, TimesEqual = false, TimesEqualHourOnly = false, ContentsDiffer = false;
  bool ContentsEqual = false;  // a comparison of the contents found them the same
  // Left time against right time: <0 older, 0 equal, >0 newer.
  int32_t TimeOrder = 0;

  // The record. Without one the fields below it are false.
  bool Recorded = false;
  bool RecordedLeft = false, RecordedRight = false;  // the record says the side existed
  // A side whose kind changed on the other: still as recorded (for a folder:
  // everything below it as well).
  bool LeftAsRecorded = false, RightAsRecorded = false;
  bool ExistenceChangedLeft = false, ExistenceChangedRight = false;
  // Size or time differ from the side's own record: compared exactly, to
  // the side's resolution (the tolerances only for a side with coarse times).
  bool ModifiedLeft = false, ModifiedRight = false;
  // A side now holds what the record says the other side held (the two were
  // swapped, or one side took the other's older copy).
  bool CrossLeft = false, CrossRight = false;
  bool RecordDateUnusable = false;  // a modified side's recorded time is before any real one
  // The run's own deletion of the remaining side's file is newer than that file.
  bool DeletedByUsLater = false;
  bool DatabaseWriteFailed = false;
  // One side keeps no modification times (a time is its upload time).
  bool SideKeepsNoTimes = false;
  bool ChecksumsDiffer = false;  // both sides gave a checksum, and they differ
  // The path is longer than the database records: the row is never
  // recorded. "ExistedAtLastRun": the one side's file is older than the
  // last run, so its missing twin was deleted rather than never copied.
  bool PathTooLong = false, ExistedAtLastRun = false;

  // The profile.
  bool LeftToRight = false, RightToLeft = false;
  bool DetectUnchangedLeft = false, DetectUnchangedRight = false, DetectBothSidesChanged = true;
  bool BaseCreated = false;  // a base folder was created in this run
  bool BothNewConflict = false;  // "new on both sides" is a conflict, and applies to this row
  bool LeftForeign = false, RightForeign = false;
  bool AllowDeletions = true;
  TDCActions DateConflictAction = TDCActions::dcaNothing;
  TSCActions DeletedFileAction = TSCActions::scaDelete;

  // Derived.
  bool BothExist() const { return ExistsLeft && ExistsRight; }
  bool BothFiles() const { return BothExist() && !LeftFolder && !RightFolder; }
  bool KindDiffers() const { return BothExist() && LeftFolder != RightFolder; }
  // A regular file against a symbolic link: never the same content.
  bool FileAgainstLink() const { return BothFiles() && LeftLink != RightLink; }
  bool ChangedLeft() const { return ModifiedLeft || ExistenceChangedLeft; }
  bool ChangedRight() const { return ModifiedRight || ExistenceChangedRight; }
  // A side is missing because it was deleted since the record was written.
  bool DeletionSeen() const {
    return ExistsLeft != ExistsRight &&
           ((ExistenceChangedLeft && !ExistsLeft) || (ExistenceChangedRight && !ExistsRight));
  }
};

// What the deciding rule asks for. The preparation carries it out (counters,
// log lines, database writes, the deletion's double check).
enum class TLodestateEffect : uint8_t {
  Keep,            // the pair decision stands
  Set,             // Action replaces it
  Conflict,        // a conflict; Action is what the profile's conflict setting makes of it
  IgnoreDeletion,  // a deletion the profile does not carry (cmNot, counted)
  Delete,          // a deletion carried to the other side (double-checked)
};

struct TLodestateOutcome {
  TLodestateEffect Effect = TLodestateEffect::Keep;
  TCopyMode Action = cmNot;
  bool KindReplaced = false;     // a file/folder conflict settled: the counters give it back
  bool NewOnBothSides = false;   // the row's "new on both sides" mark
};

struct TLodestateRule {
  std::string_view Name;
  // Writes a deletion mark into the record when it decides (before the
  // decision is carried out).
  bool MarksDeletion;
  std::optional<TLodestateOutcome> (*Decide)(const TLodestateFacts&);
};

// The rules in their order of precedence.
const std::vector<TLodestateRule>& LodestateRules();

struct TLodestateDecision {
  const TLodestateRule* Rule;
  TLodestateOutcome Outcome;
};
// The first rule that applies (the last rule always does).
TLodestateDecision DecideLodestate(const TLodestateFacts& F);

// The action a conflict takes under the profile's conflict setting, given the
// action the other rules would have left (Base); cmConflict when it stays one.
TCopyMode ResolveConflict(const TLodestateFacts& F, TCopyMode Base);
