// The Lodestate rule table on its own: each rule decides the facts it is
// written for, and where two rules both apply the one earlier in the table
// wins (one case for every pair of rules that can apply together).
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "engine/prepare/SyncLodestateRules.h"

namespace {

// Two files, recorded, in step, in a two-way profile that carries deletions.
TLodestateFacts InStepFiles() {
  // Fields not set below keep the defaults of TLodestateFacts, and the cases lean on them.
  // NoDeletionsNow, for one, only changes the outcome because AllowDeletions does not start out
  // false.
  TLodestateFacts F;
  F.ExistsLeft = F.ExistsRight = F.LeftData = F.RightData = true;
  // Recorded stands beside the two per-side flags because the cases clear them separately:
  // NotRecorded drops the three together, NewOnLeft only the per-side pair.
  F.Recorded = F.RecordedLeft = F.RecordedRight = true;
  F.SizesEqual = F.TimesEqual = true;
  F.LeftToRight = F.RightToLeft = true;
  // No listing verdict by default. A case that needs the listing's opinion adds one of the
  // Listed... edits, so {LeftEdited} alone reaches "one side changed" while {LeftEdited,
  // ListedInStep} is taken earlier by "changed within the tolerance".
  F.Action = cmUndetermined;
  return F;
}

using TEdit = std::function<void(TLodestateFacts&)>;

// Starts from fresh in-step facts on each call, so no case can leak into the next. Edits run in
// the order given, and where two write the same field the later one stands.
TLodestateFacts With(std::vector<TEdit> Edits) {
  TLodestateFacts F = InStepFiles();
  for (const TEdit& E : Edits) E(F);
  return F;
}

// The edits the cases are made of.
const TEdit RightIsFolder = [](TLodestateFacts& F) { F.RightFolder = true; };
const TEdit BothFolders = [](TLodestateFacts& F) { F.LeftFolder = F.RightFolder = true; };
// Turns a kind conflict into a one-sided change: if the left side is still as recorded, the folder
// on the right is the news, and the expected action becomes cmRightToLeft.
const TEdit LeftAsRecorded = [](TLodestateFacts& F) { F.LeftAsRecorded = true; };
const TEdit ListedInStep = [](TLodestateFacts& F) { F.Action = cmNot; };
const TEdit ListedAsConflict = [](TLodestateFacts& F) { F.Action = cmConflict; };
const TEdit ListedRightToLeft = [](TLodestateFacts& F) { F.Action = cmRightToLeft; };
const TEdit ListedLeftToRight = [](TLodestateFacts& F) { F.Action = cmLeftToRight; };
const TEdit LeftEdited = [](TLodestateFacts& F) { F.ModifiedLeft = true; };
const TEdit RightEdited = [](TLodestateFacts& F) { F.ModifiedRight = true; };
const TEdit BothEdited = [](TLodestateFacts& F) { F.ModifiedLeft = F.ModifiedRight = true; };
// Clears TimesEqual as well, so a case with this edit differs in both size and time. TimesDiffer
// is the one to use when the sizes must stay equal.
const TEdit SizesDiffer = [](TLodestateFacts& F) { F.SizesEqual = F.TimesEqual = false; };
const TEdit TimesDiffer = [](TLodestateFacts& F) { F.TimesEqual = false; };
// TimeOrder 1 means the left side is newer. TimesEqual is left as it was, so a case that needs it
// false must add TimesDiffer or SizesDiffer.
const TEdit AnHourApart = [](TLodestateFacts& F) {
  F.TimesEqualHourOnly = true;
  F.TimeOrder = 1;
};
const TEdit UnusableRecord = [](TLodestateFacts& F) { F.RecordDateUnusable = true; };
// Existence is untouched: both files are still there, but no record speaks for either. Combined
// with DeletedOnRight it gives a lone left file without a record.
const TEdit NotRecorded = [](TLodestateFacts& F) {
  F.Recorded = F.RecordedLeft = F.RecordedRight = false;
};
const TEdit NoTimes = [](TLodestateFacts& F) { F.SideKeepsNoTimes = true; };
const TEdit BothNewIsConflict = [](TLodestateFacts& F) { F.BothNewConflict = true; };
// The record flags stay set, and that is what makes the missing right file a deletion. Compare
// NewOnLeft, which has the same file missing but clears the per-side records and marks the left
// side's existence as the change.
const TEdit DeletedOnRight = [](TLodestateFacts& F) {
  F.ExistsRight = F.RightData = false;
  F.ExistenceChangedRight = true;
};
const TEdit BaseCreated = [](TLodestateFacts& F) { F.BaseCreated = true; };
const TEdit DeletedLater = [](TLodestateFacts& F) { F.DeletedByUsLater = true; };
const TEdit WriteFailed = [](TLodestateFacts& F) { F.DatabaseWriteFailed = true; };
// Differs from NoDeletionsNow in the expected effect: this one yields IgnoreDeletion, the other
// plain Keep. With both rules applying, "deletion ignored" comes first.
const TEdit KeepsDeletions = [](TLodestateFacts& F) { F.DeletedFileAction = TSCActions::scaNothing; };
const TEdit NoDeletionsNow = [](TLodestateFacts& F) { F.AllowDeletions = false; };
// Sets ExistedAtLastRun too, which stands in for the record the long path could not have. The
// cases that set PathTooLong alone are those where both files exist.
const TEdit LongPathFromBefore = [](TLodestateFacts& F) { F.PathTooLong = F.ExistedAtLastRun = true; };
const TEdit RightIsLink = [](TLodestateFacts& F) { F.RightLink = true; };
// Leaves TimesEqual true, so on its own it describes two times that count as equal within the
// tolerance although the exact times put the right side ahead.
const TEdit RightNewer = [](TLodestateFacts& F) { F.TimeOrder = -1; };
const TEdit ComparedEqual = [](TLodestateFacts& F) { F.ContentsEqual = true; };
const TEdit TakeNewest = [](TLodestateFacts& F) { F.DateConflictAction = TDCActions::dcaTakeNewest; };
// Recorded stays true on purpose: the pair must get past "not in database" and fall through the
// deletion rules to reach "otherwise", the last row of the table.
const TEdit NewOnLeft = [](TLodestateFacts& F) {
  F.ExistsRight = F.RightData = false;
  F.RecordedLeft = F.RecordedRight = false;
  F.ExistenceChangedLeft = true;
};

// One row per rule. Rule has to match the table's name exactly, since it is compared with the name
// of the rule that decided.
struct TCase {
  const char* Rule;  // the rule that decides
  std::vector<TEdit> Edits;
  TLodestateEffect Effect;
  TCopyMode Action;  // for Set, Conflict and the deletions
};

// Rows must stand in the order of LodestateRules(), as a test below checks by index. The list is
// built on the first call and then shared, so an index means the same row to the generator, the
// namer and the test. It copies the TEdit constants, which are initialised in the order written,
// so they have to stay above any start-up code that calls this.
const std::vector<TCase>& RuleCases() {
  // An example of a row: {LeftEdited, TimesDiffer, ListedRightToLeft} has the listing pointing
  // right to left, but the record says only the left side changed, so "one side changed" must set
  // cmLeftToRight against the listing.
  static const std::vector<TCase> All = {
      {"kind changed on one side", {RightIsFolder, LeftAsRecorded, ListedAsConflict}, TLodestateEffect::Set,
       cmRightToLeft},
      {"kind conflict", {RightIsFolder, ListedAsConflict}, TLodestateEffect::Keep, cmNot},
      {"record date unusable", {LeftEdited, UnusableRecord, SizesDiffer}, TLodestateEffect::Keep, cmNot},
      {"both changed an hour apart", {BothEdited, AnHourApart, ListedInStep}, TLodestateEffect::Conflict, cmConflict},
      // A file new on one side against a newer link new on the other: a
      // conflict (by default the newer wins, the file being kept).
      {"file against a new link", {NotRecorded, RightIsLink, SizesDiffer, RightNewer, ListedRightToLeft, TakeNewest},
       TLodestateEffect::Conflict, cmRightToLeft},
      // An edit of the same size within the 2-s tolerance of the other side:
      // the listing saw nothing to do, the exact record sees the edit.
      {"changed within the tolerance", {LeftEdited, ListedInStep}, TLodestateEffect::Set, cmLeftToRight},
      {"in step", {ListedInStep}, TLodestateEffect::Keep, cmNot},
      {"folder pair", {BothFolders, ListedLeftToRight}, TLodestateEffect::Keep, cmNot},
      {"same size without times", {NotRecorded, NoTimes, TimesDiffer, ListedRightToLeft}, TLodestateEffect::Set, cmNot},
      // A path too long to record, an older edit on one side: a conflict,
      // never the other side's version copied over it unseen.
      {"too long to record on both sides", {NotRecorded, SizesDiffer, ListedLeftToRight, [](TLodestateFacts& F) {
         // ExistedAtLastRun is left alone here. With different sizes and no record nothing tells
         // which side was edited, so the listed cmLeftToRight must give way to cmConflict.
         F.PathTooLong = true;
       }},
       TLodestateEffect::Conflict, cmConflict},
      {"new on both sides", {NotRecorded, BothNewIsConflict, SizesDiffer}, TLodestateEffect::Conflict, cmConflict},
      {"too long to record", {NotRecorded, DeletedOnRight, LongPathFromBefore, ListedLeftToRight},
       TLodestateEffect::Set, cmNot},
      {"not in database", {NotRecorded, ListedLeftToRight}, TLodestateEffect::Keep, cmNot},
      {"both changed", {BothEdited, SizesDiffer}, TLodestateEffect::Conflict, cmConflict},
      {"one side changed", {LeftEdited, TimesDiffer, ListedRightToLeft}, TLodestateEffect::Set, cmLeftToRight},
      {"neither changed", {TimesDiffer, ListedRightToLeft}, TLodestateEffect::Set, cmNot},
      {"both changed alike", {BothEdited, ListedLeftToRight}, TLodestateEffect::Set, cmLeftToRight},
      {"base folder created", {DeletedOnRight, BaseCreated}, TLodestateEffect::Keep, cmNot},
      {"deleted but edited", {DeletedOnRight, LeftEdited}, TLodestateEffect::Set, cmLeftToRight},
      {"newer than our deletion", {DeletedOnRight, DeletedLater}, TLodestateEffect::Keep, cmNot},
      {"database not writable", {DeletedOnRight, WriteFailed}, TLodestateEffect::Keep, cmNot},
      {"deletion ignored", {DeletedOnRight, KeepsDeletions}, TLodestateEffect::IgnoreDeletion, cmNot},
      {"deleted on one side", {DeletedOnRight}, TLodestateEffect::Delete, cmDelete},
      {"deletion not carried", {DeletedOnRight, NoDeletionsNow}, TLodestateEffect::Keep, cmNot},
      {"otherwise", {NewOnLeft, ListedLeftToRight}, TLodestateEffect::Keep, cmNot},
  };
  return All;
}

// The rules that apply to F, in table order.
std::vector<std::string> Applying(const TLodestateFacts& F) {
  // Asks each rule by itself, without stopping at the first that accepts. That shows the overlaps
  // which DecideLodestate hides by returning a single winner.
  std::vector<std::string> Out;
  for (const TLodestateRule& R : LodestateRules())
    if (R.Decide(F)) Out.emplace_back(R.Name);
  return Out;
}

// Index of a rule in the table, used to compare precedence. An unknown name records a failure and
// yields the table's size, one past the last index. A misspelt Lower would then still pass the
// order check, but the recorded failure fails the test anyway.
size_t Place(const std::string& Name) {
  const auto& Rules = LodestateRules();
  for (size_t I = 0; I < Rules.size(); ++I)
    if (Rules[I].Name == Name) return I;
  ADD_FAILURE() << "no rule " << Name;
  return Rules.size();
}

// The parameter is an index into RuleCases(), not the row itself, so each row runs and fails as a
// separate test.
class EachRule : public ::testing::TestWithParam<size_t> {};

TEST_P(EachRule, DecidesItsCase) {
  const TCase& C = RuleCases()[GetParam()];
  const TLodestateFacts F = With(C.Edits);
  const TLodestateDecision D = DecideLodestate(F);
  EXPECT_EQ(D.Rule->Name, C.Rule);
  EXPECT_EQ(D.Outcome.Effect, C.Effect);
  // In Keep rows the Action column is only a filler cmNot and is not compared. For the other
  // effects, IgnoreDeletion included, the action has to match.
  if (C.Effect != TLodestateEffect::Keep) {
    EXPECT_EQ(static_cast<int>(D.Outcome.Action), static_cast<int>(C.Action));
  }
}

// Range leaves out its end, so the indexes run from 0 to size - 1, and a new row becomes a new
// test without a change here.
INSTANTIATE_TEST_SUITE_P(Table, EachRule, ::testing::Range<size_t>(0, RuleCases().size()),
                         [](const ::testing::TestParamInfo<size_t>& I) {
                           // GoogleTest accepts only letters, digits and underscores in these
                           // names and wants them unique, so the spaces are dropped: "in step"
                           // becomes "instep". A rule name with other punctuation would need more
                           // filtering here.
                           std::string Name;
                           for (const char* P = RuleCases()[I.param].Rule; *P; ++P)
                             if (*P != ' ') Name += *P;
                           return Name;
                         });

TEST(LodestateRules, EveryRuleHasACaseAndTheCasesFollowTheTable) {
  ASSERT_EQ(RuleCases().size(), LodestateRules().size());
  for (size_t I = 0; I < RuleCases().size(); ++I) EXPECT_EQ(RuleCases()[I].Rule, LodestateRules()[I].Name);
}

// Pairs of rules that apply to the same facts: the earlier one decides.
struct TPair {
  // Edits must make both rules apply. Other rules may apply as well, but none above Higher, since
  // Higher has to be the one that decides.
  const char* Higher;
  const char* Lower;
  std::vector<TEdit> Edits;
};

// A pair may appear twice with different edits, as "changed within the tolerance" over "in step"
// does, once plain and once with CrossLeft set. When a rule's condition is widened, its new
// overlaps belong here.
const std::vector<TPair>& Pairs() {
  static const std::vector<TPair> All = {
      {"kind changed on one side", "kind conflict", {RightIsFolder, LeftAsRecorded, ListedAsConflict}},
      {"kind changed on one side", "in step", {RightIsFolder, LeftAsRecorded, ListedInStep}},
      {"kind conflict", "in step", {RightIsFolder, ListedInStep}},
      {"kind conflict", "folder pair", {[](TLodestateFacts& F) { F.LeftFolder = true; }, ListedAsConflict}},
      {"kind conflict", "not in database", {RightIsFolder, NotRecorded}},
      {"record date unusable", "both changed an hour apart", {BothEdited, AnHourApart, UnusableRecord}},
      {"record date unusable", "in step", {LeftEdited, UnusableRecord, ListedInStep}},
      {"record date unusable", "one side changed", {LeftEdited, UnusableRecord}},
      {"record date unusable", "both changed", {BothEdited, SizesDiffer, UnusableRecord}},
      {"both changed an hour apart", "in step", {BothEdited, AnHourApart, ListedInStep}},
      {"file against a new link", "in step", {NotRecorded, RightIsLink, ListedInStep}},
      {"file against a new link", "new on both sides", {NotRecorded, RightIsLink, BothNewIsConflict, SizesDiffer}},
      {"file against a new link", "not in database", {NotRecorded, RightIsLink, ListedLeftToRight}},
      {"changed within the tolerance", "in step", {RightEdited, ListedInStep}},
      {"changed within the tolerance", "both changed alike", {RightEdited, ListedInStep}},
      // (The unchanged side holds what the changed side's record says: as
      // in every pair in step, the edit is still carried.)
      {"changed within the tolerance", "in step",
       {RightEdited, ListedInStep, [](TLodestateFacts& F) { F.CrossLeft = true; }}},
      {"both changed an hour apart", "both changed alike", {BothEdited, AnHourApart}},
      {"in step", "folder pair", {BothFolders, ListedInStep}},
      {"in step", "not in database", {NotRecorded, ListedInStep}},
      {"in step", "same size without times", {NotRecorded, NoTimes, ListedInStep}},
      {"in step", "neither changed", {ListedInStep}},
      // (The listing's "in step" stands over the record's one-sided change
      // only where the contents compared equal.)
      {"in step", "one side changed", {LeftEdited, ListedInStep, ComparedEqual}},
      {"changed within the tolerance", "one side changed", {LeftEdited, ListedInStep}},
      {"in step", "deleted on one side", {DeletedOnRight, ListedInStep}},
      {"folder pair", "not in database", {BothFolders, NotRecorded}},
      {"same size without times", "new on both sides", {NotRecorded, NoTimes, BothNewIsConflict, TimesDiffer}},
      {"same size without times", "not in database", {NotRecorded, NoTimes}},
      {"new on both sides", "not in database", {NotRecorded, BothNewIsConflict, SizesDiffer}},
      {"too long to record on both sides", "new on both sides",
       {NotRecorded, BothNewIsConflict, SizesDiffer, [](TLodestateFacts& F) { F.PathTooLong = true; }}},
      {"too long to record on both sides", "not in database",
       {NotRecorded, TimesDiffer, [](TLodestateFacts& F) { F.PathTooLong = true; }}},
      {"in step", "too long to record", {NotRecorded, DeletedOnRight, LongPathFromBefore, ListedInStep}},
      {"too long to record", "not in database", {NotRecorded, DeletedOnRight, LongPathFromBefore}},
      {"both changed", "both changed alike", {BothEdited, SizesDiffer}},
      {"one side changed", "both changed alike", {LeftEdited}},
      {"neither changed", "both changed alike", {ListedRightToLeft}},
      {"base folder created", "deleted but edited", {DeletedOnRight, BaseCreated, LeftEdited}},
      {"base folder created", "deleted on one side", {DeletedOnRight, BaseCreated}},
      {"deleted but edited", "newer than our deletion", {DeletedOnRight, LeftEdited, DeletedLater}},
      {"deleted but edited", "database not writable", {DeletedOnRight, LeftEdited, WriteFailed}},
      {"deleted but edited", "deleted on one side", {DeletedOnRight, LeftEdited}},
      {"newer than our deletion", "database not writable", {DeletedOnRight, DeletedLater, WriteFailed}},
      {"newer than our deletion", "deleted on one side", {DeletedOnRight, DeletedLater}},
      {"database not writable", "deletion ignored", {DeletedOnRight, WriteFailed, KeepsDeletions}},
      {"database not writable", "deleted on one side", {DeletedOnRight, WriteFailed}},
      {"deletion ignored", "deletion not carried", {DeletedOnRight, KeepsDeletions}},
      {"deleted on one side", "deletion not carried", {DeletedOnRight}},
      {"deletion not carried", "otherwise", {DeletedOnRight, NoDeletionsNow}},
  };
  return All;
}

class EachPair : public ::testing::TestWithParam<size_t> {};

TEST_P(EachPair, TheEarlierRuleDecides) {
  const TPair& P = Pairs()[GetParam()];
  // Checked first, so that a row written the wrong way round is reported as such and not as a
  // wrong decision.
  ASSERT_LT(Place(P.Higher), Place(P.Lower)) << "the pair is written in table order";
  const std::vector<std::string> Apply = Applying(With(P.Edits));
  const auto Has = [&](const char* N) { return std::find(Apply.begin(), Apply.end(), N) != Apply.end(); };
  // Without this a row could go stale unnoticed: if Lower stopped applying, Higher would still win
  // and the last check would pass while proving nothing about precedence.
  ASSERT_TRUE(Has(P.Higher) && Has(P.Lower)) << "both rules apply to the case";
  EXPECT_EQ(DecideLodestate(With(P.Edits)).Rule->Name, P.Higher);
}

// No namer is given, so the tests are numbered by row; a failing number is the zero-based position
// in Pairs().
INSTANTIATE_TEST_SUITE_P(Table, EachPair, ::testing::Range<size_t>(0, Pairs().size()));

// Facts a rule must not decide: the case goes on to the rule named.
TEST(LodestateRules, WhereTheNewRulesStandAside) {
  // Why is printed on failure, and Rule is the one expected to decide instead.
  struct TRow {
    const char* Why;
    std::vector<TEdit> Edits;
    const char* Rule;
  };
  // Small differences decide these rows. Both sides edited with the default TimeOrder is "in
  // step", but adding RightNewer (-1) makes it "changed within the tolerance". CrossLeft gives "in
  // step" only because both sides were edited; with the right side alone edited, Pairs() expects
  // the edit to be carried. The link rows omit NotRecorded, and so "file against a new link"
  // leaves them to the ordinary change rules.
  const std::vector<TRow> Rows = {
      {"a same-size edit whose contents compared equal", {LeftEdited, ListedInStep, ComparedEqual}, "in step"},
      {"an edit on both sides within the tolerance, compared equal", {BothEdited, ListedInStep, ComparedEqual},
       "in step"},
      {"a side without times", {LeftEdited, ListedInStep, NoTimes}, "in step"},
      // (One copied over the other with its time: one size, the same exact
      // time on both sides.)
      {"both edited to one size and the very same time", {BothEdited, ListedInStep}, "in step"},
      {"both edited to one size, a second apart", {BothEdited, ListedInStep, RightNewer},
       "changed within the tolerance"},
      {"both edited, one to the other's old copy", {BothEdited, ListedInStep,
                                                    [](TLodestateFacts& F) { F.CrossLeft = true; }},
       "in step"},
      {"a recorded file against a link, changed on one side", {RightIsLink, RightEdited, ListedRightToLeft},
       "one side changed"},
      {"a recorded file against a link, changed on both", {RightIsLink, BothEdited, SizesDiffer},
       "both changed"},
  };
  for (const TRow& R : Rows) EXPECT_EQ(DecideLodestate(With(R.Edits)).Rule->Name, R.Rule) << R.Why;
}

// What a conflict setting makes of a conflict.
TEST(LodestateRules, TheConflictSettingChoosesTheAction) {
  // Base is the action handed to ResolveConflict as its starting point, the two flags are the
  // directions the profile copies in, and Want is the result.
  struct TRow {
    TDCActions Setting;
    TCopyMode Base;
    bool LeftToRight, RightToLeft;
    TCopyMode Want;
  };
  // Base counts for some settings only. The two copy settings override it: cmRightToLeft under
  // dcaCopySource2Dest becomes cmLeftToRight. Renaming follows it in a two-way profile, where
  // cmRightToLeft gives cmRenameRightCopyBoth, but in a one-way profile the permitted direction
  // wins, so the same Base gives cmLeftToRightAfterRename when only LeftToRight is set.
  const std::vector<TRow> Rows = {
      {TDCActions::dcaNothing, cmLeftToRight, true, true, cmConflict},
      {TDCActions::dcaPrompt, cmLeftToRight, true, true, cmConflict},
      {TDCActions::dcaCopySource2Dest, cmRightToLeft, true, true, cmLeftToRight},
      {TDCActions::dcaCopyDest2Source, cmLeftToRight, true, true, cmRightToLeft},
      {TDCActions::dcaRenameOneSource, cmLeftToRight, true, true, cmRenameLeftCopyBoth},
      {TDCActions::dcaRenameOneSource, cmRightToLeft, true, true, cmRenameRightCopyBoth},
      {TDCActions::dcaRenameOneSource, cmRightToLeft, true, false, cmLeftToRightAfterRename},
      {TDCActions::dcaRenameOneSource, cmRightToLeft, false, true, cmRightToLeftAfterRename},
      {TDCActions::dcaTakeNewest, cmRightToLeft, true, true, cmRightToLeft},
      {TDCActions::dcaTakeNewest, cmConflict, true, true, cmConflict},
  };
  // Edits on both sides to one size within the tolerance: a conflict, which
  // "newest wins" resolves by the exact times.
  {
    // Goes through the whole table, not just ResolveConflict. RightNewer is essential: with equal
    // exact times the same edits would end at "in step" and no conflict would arise. TimeOrder -1
    // then resolves it to cmRightToLeft.
    TLodestateFacts F = With({BothEdited, ListedInStep, TakeNewest, RightNewer});
    const TLodestateDecision D = DecideLodestate(F);
    EXPECT_EQ(D.Rule->Name, "changed within the tolerance");
    EXPECT_EQ(D.Outcome.Effect, TLodestateEffect::Conflict);
    EXPECT_EQ(static_cast<int>(D.Outcome.Action), static_cast<int>(cmRightToLeft));
  }
  // Newest wins where the listing made the pair a conflict: the exact times
  // tell the newer one; equal times leave it a conflict.
  for (const int32_t Order : {1, -1}) {
    // TimesEqual stays true here, so the direction can only come from TimeOrder: 1 gives
    // cmLeftToRight and -1 gives cmRightToLeft.
    TLodestateFacts F = InStepFiles();
    F.DateConflictAction = TDCActions::dcaTakeNewest;
    F.TimeOrder = Order;
    EXPECT_EQ(static_cast<int>(ResolveConflict(F, cmConflict)),
              static_cast<int>(Order > 0 ? cmLeftToRight : cmRightToLeft));
  }
  for (const TRow& R : Rows) {
    // TimeOrder keeps its default in these rows, so the dcaTakeNewest ones show the tie: the
    // result is Base itself, be it cmRightToLeft or cmConflict.
    TLodestateFacts F = InStepFiles();
    F.DateConflictAction = R.Setting;
    F.LeftToRight = R.LeftToRight;
    F.RightToLeft = R.RightToLeft;
    EXPECT_EQ(static_cast<int>(ResolveConflict(F, R.Base)), static_cast<int>(R.Want))
        << static_cast<int>(R.Setting) << " " << static_cast<int>(R.Base);
  }
}

}  // namespace
