// The deletion safety checks before a run copies anything: the never-delete-
// all rule, the unattended share limit and the special safety confirmation
// (its dialog's model and the handling of its three answers).
#include <algorithm>
#include <climits>
#include <cstdio>
#include <string>

#include "engine/database/SyncDatabase.h"
#include "engine/prepare/QuestionGate.h"
#include "engine/run/SyncProfileRunClass.h"
#include "filesystem/SyncFileStuff_displaypaths.h"
#include "foundation/NxFormatSettings.h"
#include "foundation/NxGlobal.h"
#include "foundation/UserIO.h"

namespace {

const char kNeverDeleteAll[] = "ERROR: this program never deletes all files from one side of the sync (for safety reasons).";
const char kTooManyDeletions[] = "User-aborted due to too many file deletions (see Safety settings).";
const char kUnattendedAdvice[] =
    "If you want to allow your profile to delete files in unattended mode, please edit the profile in\r\nAdvanced "
    "Mode, go to the tab sheet Safety->Unattended and make sure the top four checkboxes are\r\nchecked and the last "
    "one is unchecked.";
// Each name list of the dialog model stops growing at this size; one more line, "[...]", then
// marks the cut.
constexpr size_t kMaxListedFiles = 1000;

// Percent with two decimals and the local decimal separator.
WideString PercentText(double P) {
  char Buffer[32];
  std::snprintf(Buffer, sizeof Buffer, "%.2f", P);
  std::string Text = Buffer;
  // Where the C locale already writes something other than a point, nothing is found and the text
  // stays as printed. With a comma as DecimalSeparator, 12.5 becomes "12,50".
  const size_t Dot = Text.find('.');
  if (Dot != std::string::npos) Text[Dot] = DefaultFormatSettings().DecimalSeparator;
  return Utf8ToWide(Text);
}

WideString Number(int64_t N) { return Utf8ToWide(std::to_string(N)); }

}  // namespace

// Walks the compare list once and tallies files, copies and planned deletions per side, then
// corrects the file totals from other sources before the percentages are taken. It changes no row,
// and without a compare list it returns the fresh counts.
tSyncProfileRun::TDeletionCounts tSyncProfileRun::CountDeletions() const {
  TDeletionCounts C;
  if (!CompareList) return C;
  for (const auto& P : *CompareList) {
    const TFileListEntry& R = *P;
    // Folder rows would distort the share of files, so they are left out here; folders are judged
    // through the FoldersEmptied and FoldersAboveLimit counters.
    if (R.LeftIsFolder() || R.RightIsFolder()) continue;
    if (R.ExistsLeft()) ++C.LeftFiles;
    if (R.ExistsRight()) ++C.RightFiles;
    const TCopyMode A = R.Action;
    if (CopiesRight(A)) ++C.CopiesToRight;
    if (CopiesLeft(A)) ++C.CopiesToLeft;
    // A row marked mkAlternatesDeleted still counts as a file of its side, but not as a deletion.
    if ((A != cmDelete && A != cmDeleteFromSource) || R.HasMarks(mkAlternatesDeleted)) continue;
    // cmDelete removes the entry where it exists; cmDeleteFromSource the source.
    const bool Left = A == cmDelete ? R.ExistsLeft() && (!R.ExistsRight() || RightToLeft) : LeftToRight;
    // A row adds to one side at most. With cmDelete, a file that exists on both sides counts as a
    // left deletion if RightToLeft is set, otherwise as a right one; a file on one side counts
    // there. With cmDeleteFromSource, LeftToRight makes the left side the source.
    ++(Left ? C.LeftDeletions : C.RightDeletions);
  }
  // Unattended runs drop the rows with nothing to do before this count: the
  // files of each side come from the listing itself.
  C.LeftFiles = std::max(C.LeftFiles, FilesListedLeft);
  // The larger number wins, so a shortened list can't inflate the share: 3 rows left of 200 listed
  // files, all 3 to be deleted, give 1.5 percent, not 100.
  C.RightFiles = std::max(C.RightFiles, FilesListedRight);
  // A real-time run lists only the changed folders: its deletions are a
  // share of each side as the file-list database knows it, not of those
  // few rows (where a deleted folder's files are easily all of them).
  if (PartialRealTimeRun && C.LeftDeletions + C.RightDeletions > 0)
    if (tSyncDatabase* Db = RunDatabase(); Db != nullptr && Db->IsOpen && Db->LeftVolIdx >= 1 && Db->RightVolIdx >= 1) {
      // A failed count is logged and doesn't stop the run. The totals taken from the rows then
      // stay, which gives a higher share and so a stricter check.
      try {
        const auto Files = Db->CountExistingFiles();
        const auto Known = [&](int32_t VolIdx) {
          // The database counts are 64-bit while the tallies are 32-bit, so a huge count is capped
          // instead of wrapping to a negative number.
          return static_cast<int32_t>(std::min<int64_t>(Files[static_cast<size_t>(VolIdx)], INT32_MAX));
        };
        C.LeftFiles = std::max(C.LeftFiles, Known(Db->LeftVolIdx));
        C.RightFiles = std::max(C.RightFiles, Known(Db->RightVolIdx));
      } catch (const std::exception& E) {
        RunLogWriteLn(std::string("The files of each side could not be counted in the database: ") + E.what());
      }
    }
  // A side with no files skips the division and keeps its initial percentage. The factor 100.0
  // forces floating point: 45 of 50 gives 90.0, where an integer division would give 0.
  if (C.LeftFiles > 0) C.LeftPercent = C.LeftDeletions * 100.0 / C.LeftFiles;
  if (C.RightFiles > 0) C.RightPercent = C.RightDeletions * 100.0 / C.RightFiles;
  return C;
}

// Turns the planned deletions into "do nothing" rows and lets the run go on with its copies. It
// has to run before any row is carried out, and it logs each file it holds back.
void tSyncProfileRun::CancelDeletions() {
  SetCheckPoint("CancelDel-0");
  if (CompareList)
    for (const auto& P : *CompareList) {
      TFileListEntry& R = *P;
      // The mkAlternatesDeleted mark isn't looked at here, so such rows are held back too, and
      // DeletionsHeldBack can exceed the deletions CountDeletions reported.
      if (R.Action != cmDelete && R.Action != cmDeleteFromSource) continue;
      R.Action = cmNot;
      ++DeletionsHeldBack;
      RunLogWriteLn("File not deleted: " + WideToUtf8(DisplayPath(R.GetRelativePathName(false))));
    }
  // Set even when no row was changed. The summary step reads it as a reason to report the pass and
  // to send an e-mail.
  DeletionsCancelled = true;
  // The counts and folder counters must follow the rewritten rows, otherwise later readers would
  // still see deletions that no longer take place.
  DeletionCounts.LeftDeletions = DeletionCounts.RightDeletions = 0;
  DeletionCounts.LeftPercent = DeletionCounts.RightPercent = 0;
  FoldersEmptiedLeft = FoldersEmptiedRight = FoldersAboveLimitLeft = FoldersAboveLimitRight = 0;
  SetCheckPoint("CancelDel-X");
}

// The position in the result matters: 0 is the overall percentage, 1 and 2 are emptied folders
// left and right, 3 and 4 are folders above the limit left and right. CheckDeletionSafety picks
// its message by the first one that is met.
std::array<bool, 5> tSyncProfileRun::SpecialSafetyConditions(const TDeletionCounts& Counts) {
  std::array<bool, 5> C{};
  // An attended run is judged in any case, an unattended one only with UnattendedSpecialWarnings;
  // otherwise no condition is met.
  if (!(!Unattended || UnattendedSpecialWarnings)) return C;
  // Limits from 0 to 99 are active; a negative value or 100 and above switches the test off. The
  // comparison is strict: with a limit of 50, exactly 50 percent passes and 50.01 doesn't.
  C[0] = WarnDeletingPerc >= 0 && WarnDeletingPerc < 100 && Counts.Percent() > WarnDeletingPerc;
  C[1] = WarnDeletingFolder && FoldersEmptiedLeft > 0;
  C[2] = WarnDeletingFolder && FoldersEmptiedRight > 0;
  C[3] = WarnDeletingFolder && FoldersAboveLimitLeft > 0;
  C[4] = WarnDeletingFolder && FoldersAboveLimitRight > 0;
  return C;
}

tSyncProfileRun::TSpecialSafetyModel tSyncProfileRun::BuildSpecialSafetyModel(const TDeletionCounts& Counts) {
  TSpecialSafetyModel M;
  TElWideStrings LeftFolders, RightFolders;
  // CheckDeletionSafety has already run these statistics with null lists; this second call is for
  // the folder names the dialog shows.
  CalcFolderDeletionStatistics(&LeftFolders, &RightFolders);
  for (int32_t I = 0; I < LeftFolders.Count(); ++I) M.LeftFolders.push_back(LeftFolders.Get(I));
  for (int32_t I = 0; I < RightFolders.Count(); ++I) M.RightFolders.push_back(RightFolders.Get(I));

  M.ProfileLabel = u"Profile: " + Name;
  M.LeftSideLabel = u"LEFT SIDE : " + DisplayPath(RunBasePath(false));
  M.RightSideLabel = u"RIGHT SIDE: " + DisplayPath(RunBasePath(true));
  M.LeftFilesLabel = u"Files to be deleted: " + Number(Counts.LeftDeletions) + u" of " + Number(Counts.LeftFiles) +
                     u" (" + PercentText(Counts.LeftPercent) + u"%)";
  M.RightFilesLabel = u"Files to be deleted: " + Number(Counts.RightDeletions) + u" of " +
                      Number(Counts.RightFiles) + u" (" + PercentText(Counts.RightPercent) + u"%)";
  const int32_t LeftHeavy = FoldersEmptiedLeft + FoldersAboveLimitLeft;
  const int32_t RightHeavy = FoldersEmptiedRight + FoldersAboveLimitRight;
  M.LeftFoldersLabel = u"Folders with a large percentage of deletions: " + Number(LeftHeavy);
  M.RightFoldersLabel = u"Folders with a large percentage of deletions: " + Number(RightHeavy);

  if ((Counts.LeftDeletions > 0 || Counts.RightDeletions > 0) && CompareList) {
    bool LeftFull = false, RightFull = false;
    const auto Add = [](std::vector<WideString>& List, bool& Full, const WideString& Line) {
      if (Full) return;
      // The check comes before the insertion: exactly 1000 names are shown without a mark, while
      // name 1001 is replaced by "[...]" and closes the list.
      if (List.size() >= kMaxListedFiles) {
        List.push_back(u"[...]");
        Full = true;
        return;
      }
      List.push_back(Line);
    };
    for (const auto& P : *CompareList) {
      if (LeftFull && RightFull) break;
      const TFileListEntry& R = *P;
      if (R.LeftIsFolder() || R.Action != cmDelete) continue;
      const WideString Line = R.GetRelativePathName(false);
      // The sync direction decides as well as the file's existence: a left file is listed only if
      // right-to-left is on, a right file only if left-to-right is on.
      if (R.ExistsLeft() && RightToLeft) Add(M.LeftFiles, LeftFull, Line);
      if (R.ExistsRight() && LeftToRight) Add(M.RightFiles, RightFull, Line);
    }
  }
  // At most one side is hidden. If neither side has anything to show, the left one goes and the
  // right one stays visible.
  if (Counts.LeftDeletions == 0 && LeftHeavy == 0)
    M.HideLeft = true;
  else if (Counts.RightDeletions == 0 && RightHeavy == 0)
    M.HideRight = true;
  return M;
}

// Runs three gates in order: the delete-all rule, the unattended share limit, and the special
// safety conditions. A normal return lets the run continue, perhaps after CancelDeletions; a
// refusal leaves by throwing ESpecialSafety. The caller learns through the two reference
// parameters whether to go back to the preview and whether the error still has to be shown.
void tSyncProfileRun::CheckDeletionSafety(bool calledFromPreview, bool& returnToPreview, bool& errorStillToShow) {
  SetCheckPoint("Safety-0");
  errorStillToShow = true;
  if (RealTimeDetailsOnly) return;
  if (Unattended && !UnattendedDeleteFiles && !MoveDeletedFilesIntoFolder && !KeepMultipleVersions) return;
  SetCheckPoint("Safety-1");
  CalcFolderDeletionStatistics(nullptr, nullptr);
  DeletionCounts = CountDeletions();
  // This is a reference to the member, not a copy: after CancelDeletions it reads zero deletions.
  // That is why the branches that cancel return without testing C again.
  const TDeletionCounts& C = DeletionCounts;

  // Never delete all files of a side without a confirmation.
  const bool RightEmptied = C.RightFiles == C.RightDeletions && C.RightDeletions > 0 && C.CopiesToRight == 0;
  // Equality alone isn't enough: a side with no files and no deletions would also be equal, and a
  // side that receives a copy doesn't end up empty. With 5 of 5 left files deleted and 1 copied to
  // the left, this rule doesn't apply, but the percentage checks below still see the deletions.
  const bool LeftEmptied = C.LeftFiles == C.LeftDeletions && C.LeftDeletions > 0 && C.CopiesToLeft == 0;
  if (RightEmptied || LeftEmptied) {
    SetCheckPoint("Safety-2");
    bool Allowed = false, WithoutDeletions = false;
    // With nobody to ask, the result is either permission or a run without deletions. The abort
    // further down is therefore reached only when a person declines both questions.
    if (Unattended || !AnybodyMayBeAsked(this)) {
      Allowed = UnattendedDeleteAllAllowed();
      WithoutDeletions = !Allowed;
      LogUnaskedQuestion(this, "ALL shown files will be deleted from one side or both sides! Please confirm",
                         Allowed ? "YES" : "Run the profile without the deletions");
    } else {
      const std::string Answer = UserInput(
          "ALL shown files will be deleted from one side or both sides!\n\nPlease confirm that you want to delete "
          "all shown files from one side\nor both sides as shown in the Sync Preview by entering YES:",
          3, false);
      // The comparison is exact, so "yes" in small letters doesn't count as consent and leads to
      // the second question.
      Allowed = Answer == "YES";
      if (!Allowed)
        WithoutDeletions = UserDecision(u"Would you like to run the profile without the deletions?", true, false, true, 0);
    }
    if (!Allowed && WithoutDeletions) {
      SetCheckPoint("Safety-3");
      if (RunLogOpen())
        (void)RunLog().WriteLn(
            "WARNING: the profile is executed without deletions because this program\nnever deletes all files from "
            "one side of the sync (for safety reasons).\n\r\n");
      CancelDeletions();
      return;
    }
    if (!Allowed) {
      SetCheckPoint("Safety-4");
      // From the preview the user simply goes back, so no result text or problem is recorded; a
      // real run stores its result before the exception leaves.
      if (calledFromPreview) {
        returnToPreview = true;
        throw ESpecialSafety(kNeverDeleteAll);
      }
      ResultTextSet = true;
      LastRunResult = ErrorMessage = u"Aborted, won't delete all files from one side.";
      ProblemOccurred = true;
      StoreResultText();
      throw ESpecialSafety(kNeverDeleteAll);
    }
  }

  // The share of deletions an unattended run may carry out.
  SetCheckPoint("Safety-10");
  // The member itself is corrected, not a local copy: an out-of-range limit becomes 90. Without
  // UnattendedDeleteFiles the next line lowers it to 10; an unattended run gets that far only if
  // deleted files are moved to a folder or kept as versions.
  if (UnattendedDeleteMaxPercent < 0 || UnattendedDeleteMaxPercent > 100) UnattendedDeleteMaxPercent = 90;
  if (!UnattendedDeleteFiles) UnattendedDeleteMaxPercent = 10;
  // A limit of 100 disables this gate, and reaching the limit is still allowed: at 90, a share of
  // 90 percent passes and 91 doesn't.
  if (UnattendedDeleteMaxPercent < 100 && C.Percent() > UnattendedDeleteMaxPercent && Unattended) {
    SetCheckPoint("Safety-11");
    if (RunLogOpen())
      (void)RunLog().WriteLn(
          "WARNING: the profile is executed without deletions because the percentage\nof deletions is higher than "
          "specified in the Safety settings.\r\n");
    CancelDeletions();
    return;
  }

  // Special safety.
  SetCheckPoint("Safety-20");
  // A folder percentage of 0 or more implies the folder warnings, so this has to happen before the
  // conditions are computed.
  if (WarnDeletingFolderPerc >= 0) WarnDeletingFolder = true;
  const std::array<bool, 5> Conditions = SpecialSafetyConditions(C);
  bool Any = false;
  for (bool B : Conditions) Any = Any || B;
  if (!Any) {
    SetCheckPoint("Safety-OK");
    return;
  }
  const bool DialogPossible =
      SpecialSafetyDialogPossible() && IsMainThread() && !(Host != nullptr && Host->Silent);
  // If the question can't be shown, the run goes on without deletions; it neither waits nor
  // deletes unasked.
  if (!DialogPossible) {
    SetCheckPoint("Safety-21");
    CancelDeletions();
    if (RunLogOpen())
      (void)RunLog().WriteLn(std::string("\r\nWARNING: the profile was run with deletions disabled because the Special "
                                         "Safety prompt cannot be displayed in service or thread mode.\r\n\r\n") +
                             kUnattendedAdvice + "\r\n\r\n");
    return;
  }
  // The folder conditions can be met although no file deletion was counted; then there is nothing
  // to confirm and no dialog appears.
  if (C.LeftDeletions == 0 && C.RightDeletions == 0) return;
  SetCheckPoint("Safety-30");
  const TSpecialSafetyModel Model = BuildSpecialSafetyModel(C);
  // Cleared before the question, so that a refusal given in the dialog isn't shown to the same
  // user again as an error.
  errorStillToShow = false;
  const TSafetyAnswer Answer = AskSpecialSafety(Model);
  SetCheckPoint("Safety-X");
  switch (Answer) {
    case TSafetyAnswer::DoNotContinue: {
      // Finds the first condition that is met. At least one is, as checked above, so the index
      // ends within the array. Only index 0, the overall percentage, extends the message below.
      size_t First = 0;
      while (First < Conditions.size() && !Conditions[First]) ++First;
      ResultTextSet = true;
      LastRunResult = ErrorMessage = u"Special safety check failed - see Safety settings";
      ProblemOccurred = true;
      StoreResultText();
      returnToPreview = calledFromPreview;
      std::string Message = kTooManyDeletions;
      if (First == 0) {
        Message += "\r\n";
        if (Unattended) Message += "To disable these Special Safety Checks for unattended mode,\nremove the checkmark from the Safety settings.";
      }
      throw ESpecialSafety(Message);
    }
    case TSafetyAnswer::ContinueWithoutDeletions:
      CancelDeletions();
      if (RunLogOpen())
        (void)RunLog().WriteLn(
            std::string("\r\nWARNING: the profile was run with deletions disabled due to Special Safety "
                        "settings.\r\n\r\n") +
            kUnattendedAdvice + "\r\n\r\n");
      return;
    // The rows and counts stay as they are, so the deletions are carried out as planned.
    case TSafetyAnswer::Confirm:
      return;
  }
}
