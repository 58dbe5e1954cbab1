// The verification of sync statistics: both sides compared again without
// planning any action, and the "Verification Results" report of what was
// found (totals per side, items on one side only, differing files) written
// to the run log, handed to the run summary and shown by the host.
#include <cstdio>
#include <filesystem>

#include "engine/run/SyncProfileRunClass.h"
#include "filesystem/SyncFileStuff_displaypaths.h"
#include "foundation/Basics.h"
#include "foundation/NxGlobal.h"
#include "foundation/RunLogLineEnds.h"
#include "foundation/UserIO.h"

namespace {

constexpr uint32_t kFoundLeft = 1u << 0;
constexpr uint32_t kFoundRight = 1u << 1;
constexpr uint32_t kIsFolder = 1u << 7;
constexpr size_t kListLimit = 1000;  // a list stops after its 1001st line

std::string RightAligned(int64_t Value, size_t Width) {
  std::string Text = std::to_string(Value);
  if (Text.size() < Width) Text.insert(0, Width - Text.size(), ' ');
  return Text;
}

std::string Labelled(const std::string& Label, int64_t Value) {
  std::string Text = Label;
  if (Text.size() < 45) Text.append(45 - Text.size(), ' ');
  return Text + std::to_string(Value);
}

// The entry's state bits as the report walks them: found left, found right,
// folder.
uint32_t EntryState(const TFileListEntry& E) {
  return (E.ExistsLeft() ? kFoundLeft : 0) | (E.ExistsRight() ? kFoundRight : 0) |
         ((E.LeftIsFolder() || E.RightIsFolder()) ? kIsFolder : 0);
}

}  // namespace

std::string SkipReasonText(uint32_t SkipReason) {
  if ((SkipReason & 0x10000000u) == 0) return std::string();
  switch (SkipReason & 0xFFu) {
    case 0: return "(skipped)";
    case 1: return "(empty ZIP file)";
    case 2: return "(filtered by mask)";
    case 4: return "(deselected)";
    case 8: return "(skipped/other)";
    case 16: return "(older version file)";
    case 32: return "(empty, orphaned)";
    default: return std::string();
  }
}

std::vector<std::string> VerificationTotalsLines(const TVerificationTotals& T) {
  std::vector<std::string> L;
  const std::string Rule = "-----------------  |  -----------------";
  L.push_back("Verification Results for Profile " + T.ProfileName);
  L.push_back("Left Base Folder  : " + T.LeftBase);
  L.push_back("Right Base Folder : " + T.RightBase);
  L.emplace_back();
  L.push_back("  TOTALS: Left                  Right");
  L.push_back(Rule);
  L.push_back(RightAligned(T.Files[0], 9) + " Files    |  " + RightAligned(T.Files[1], 9) + " Files");
  L.push_back("-" + RightAligned(T.SkippedFiles[0], 8) + " skipped  |  -" + RightAligned(T.SkippedFiles[1], 8) +
              " skipped");
  L.push_back("=" + RightAligned(T.Files[0] - T.SkippedFiles[0], 8) + " synced   |  =" +
              RightAligned(T.Files[1] - T.SkippedFiles[1], 8) + " synced");
  L.push_back(Rule);
  L.push_back(RightAligned(T.Folders[0], 9) + " Folders  |  " + RightAligned(T.Folders[1], 9) + " Folders");
  L.push_back("-" + RightAligned(T.SkippedFolders[0], 8) + " skipped  |  -" + RightAligned(T.SkippedFolders[1], 8) +
              " skipped");
  L.push_back("-" + RightAligned(T.EmptyFolders[0], 8) + " orph/empt|  -" + RightAligned(T.EmptyFolders[1], 8) +
              " orph/empt");
  L.push_back("=" + RightAligned(T.Folders[0] - T.SkippedFolders[0] - T.EmptyFolders[0], 8) + " synced   |  =" +
              RightAligned(T.Folders[1] - T.SkippedFolders[1] - T.EmptyFolders[1], 8) + " synced");
  L.push_back(Rule);
  L.emplace_back();
  L.push_back("orph/empt = folder contains no files or only files that are skipped/filtered");
  L.emplace_back();
  L.push_back(Labelled("Folders found only on left-hand side:", T.FoldersOnly[0]));
  L.push_back(Labelled("Folders found only on right-hand side:", T.FoldersOnly[1]));
  L.push_back(Labelled("Files found only on left-hand side:", T.FilesOnly[0]));
  L.push_back(Labelled("Files found only on right-hand side:", T.FilesOnly[1]));
  L.emplace_back();
  L.push_back(Labelled("Differing files (not identical):", T.Differing));
  if (T.WithBinaryLine) L.push_back(Labelled("Binary Comparison Failures:", T.BinaryFailures));
  L.emplace_back();
  return L;
}

void tSyncProfileRun::VerifySyncStatistics(bool UnattendedArg, bool Show, TElWideStrings* SummaryLines) {
  // The remote-listing exchange files of this comparison go with their
  // traversers (tNxRemoteListingTraverse deletes its file), also when an
  // exception passes.
  {
    CheckRightVolumeName(true);
    SetCheckPoint("Verify1");
    CancelRequest.store(0);
    CancelNoticed.store(0);
    Unattended = DetermineUnattended(AlwaysUnattended || UnattendedArg);
    if (IsMainThread()) DefaultQuestionTimeout.store(Unattended ? 60 : 0);
    SetCheckPoint("Verify2");
    StatisticsVerification = true;

    // The run log: appended to when logging is on and the thread's log file
    // exists; a closed log is opened for the report and closed again.
    TTextLog OwnLog;
    const TRunLogLineEnds OwnLogIsTheRunLog(OwnLog);
    TTextLog* Log = nullptr;
    if (LoggingEnabled()) {
      if (RunLogOpen() && RunLog().IsOpen()) {
        Log = &RunLog();
      } else {
        for (const std::string& File : {WideToUtf8(RunLogFileName), WideToUtf8(LogFileName), RunLog().Path()}) {
          const std::string Trimmed = TrimWhite(File);
          if (Trimmed.empty() || !std::filesystem::exists(Trimmed)) continue;
          if (OwnLog.Append(Trimmed)) Log = &OwnLog;
          break;
        }
      }
    }

    if (!Selection) Selection = std::make_unique<tSyncSelection>();
    if (TrimWhiteW(SubfolderSelections).empty()) UseSubfolderSelection = false;
    const bool Listed = BuildFileList(Subfolders, true, false, 0, Unattended, false);
    SetCheckPoint("Verify3");
    if (!Listed && CompareList == nullptr) throw ERunException("The sides could not be compared again");

    TVerificationTotals T;
    T.ProfileName = WideToUtf8(Name);
    T.LeftBase = DisplayPathUTF8(RunLeftPath.empty() ? LeftPath : RunLeftPath);
    T.RightBase = DisplayPathUTF8(RunRightPath.empty() ? RightPath : RunRightPath);
    T.Files = {FilesListedLeft, FilesListedRight};
    T.SkippedFiles = {LeftSkippedFiles, RightSkippedFiles};
    T.Folders = {FoldersListedLeft, FoldersListedRight};
    T.SkippedFolders = {LeftSkippedFolders, RightSkippedFolders};
    for (const auto& Row : *CompareList) {
      if ((EntryState(*Row) & kIsFolder) == 0 || (Row->NameFlags2 & 0x100000FFu) != 0x10000020u) continue;
      if (Row->ExistsLeft()) ++T.EmptyFolders[0];
      if (Row->ExistsRight()) ++T.EmptyFolders[1];
    }
    T.FoldersOnly = {StatLeftOnlyFolders, StatRightOnlyFolders};
    T.FilesOnly = {StatLeftOnlyFiles, StatRightOnlyFiles};
    T.Differing = StatisticsDifferences;
    T.BinaryFailures = BinaryComparisonFailures;
    T.WithBinaryLine = BinaryCompMode != tBinaryCompModes::bcmNone;
    DifferingFileCount = StatisticsDifferences;

    SetCheckPoint("Verify4");
    std::vector<std::string> Report = VerificationTotalsLines(T);
    const size_t TotalsCount = Report.size();
    SetCheckPoint("Verify5");

    if (T.Differing > 0 && DifferingFiles) {
      Report.emplace_back("DIFFERING FILES");
      for (int32_t I = 0; I < DifferingFiles->Count(); ++I) Report.push_back(WideToUtf8(DifferingFiles->Get(I)));
      Report.emplace_back();
    }

    struct TItemList {
      const char* Heading;
      uint32_t State;
      int64_t Count;
      bool Folders;
    };
    const TItemList Lists[] = {
        {"Folders found only on left-hand side (", kFoundLeft | kIsFolder, T.FoldersOnly[0], true},
        {"Folders found only on right-hand side (", kFoundRight | kIsFolder, T.FoldersOnly[1], true},
        {"Files found only on left-hand side (", kFoundLeft, T.FilesOnly[0], false},
        {"Files found only on right-hand side (", kFoundRight, T.FilesOnly[1], false},
    };
    const bool Gui = IsMainThread();
    bool First = true;
    for (const TItemList& List : Lists) {
      const bool Skip = List.Count <= 0 || (!First && CancelRequest.load() != 0);
      First = false;
      if (Skip) continue;
      Report.push_back(List.Heading + std::to_string(List.Count) + ")");
      size_t Added = 0;
      for (size_t I = 0; I < CompareList->size(); ++I) {
        if (I % 100 == 0) {
          if (Gui) {
            ProcMsg();
            if (ProgressCanceled()) CancelRequest.store(-1);
          }
          if (CancelRequest.load() != 0) break;
        }
        const TFileListEntry& Row = *(*CompareList)[I];
        if (EntryState(Row) != List.State) continue;
        Report.push_back(WideToUtf8(Row.GetFolder()) + "/" + WideToUtf8(Row.GetFileName(false)) + " " +
                         SkipReasonText(Row.NameFlags2));
        if (++Added > kListLimit) {
          Report.emplace_back(List.Folders ? "** too many folders, rest is being skipped **"
                                           : "** too many files, rest is being skipped **");
          break;
        }
      }
      Report.emplace_back();
    }

    SetCheckPoint("Verify6");
    if (Log != nullptr && Log->IsOpen()) {
      const std::string Frame(66, '-');
      (void)Log->WriteLn();
      (void)Log->WriteLn(Frame);
      for (const std::string& Line : Report) (void)Log->WriteLn(Line);
      (void)Log->WriteLn(Frame);
      (void)Log->WriteLn();
    }
    if (Log == &OwnLog) (void)OwnLog.Close();

    SetCheckPoint("Verify7");
    if (SummaryLines != nullptr) {
      SummaryLines->Add(std::string());
      for (size_t I = 0; I < TotalsCount; ++I) SummaryLines->Add(Report[I]);
      SummaryLines->Add(std::string());
    }
    // Only the main thread shows the report; a background verification
    // never opens a window.
    if (Gui && (!Unattended || Show)) ShowVerificationReport(Report);
    SetCheckPoint("Verify8");
    StatisticsVerified = true;
    SetCheckPoint("VerifyX");
  }
}
