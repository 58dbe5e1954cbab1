// The run summary's totals and a record's detailed results text.
#include "engine/profile/ProfileSummary.h"

#include <string>

void tProfileSummaryInfo::UpdateTotals() {
  Totals = std::make_unique<tSyncResults>();
  PackageCopyError = false;
  NotAllCopiedToMedia = false;
  HadProblems = false;
  DeletionsDisabled = false;
  InaccessiblePaths = false;
  PackagesCopied = 0;
  for (const std::unique_ptr<tProfileRunInfo>& R : RunInfos) {
    if (R->PackageCopyError) PackageCopyError = true;
    PackagesCopied += R->PackagesCopied;
    if (R->PackageErrorCleared) {
      PackageCopyError = false;
      Totals->ZipCopyFailed = false;
    }
    if (R->NotAllCopiedToMedia) NotAllCopiedToMedia = true;
    if (R->HadProblems) HadProblems = true;
    if (R->DeletionsDisabled) DeletionsDisabled = true;
    if (R->InaccessiblePaths && R->InaccessiblePaths->Count() > 0) InaccessiblePaths = true;
    if (R->Results) Totals->AddResults(*R->Results, R->RunNumber > 1);
  }
}

void tProfileRunInfo::GetDetailedResults(WideString& Text, const std::function<int32_t()>& CountPendingPackages) const {
  tSyncResults::GetReportText(Results.get(), Text);
  if (Text == u"Nothing to be done") Text = ResultText;
  if (Summary == nullptr || !Summary->ZipPackages) return;
  if (PackageCopyError && PackageCreateError)
    Text += u"Error creating ZIP package(s) and copying to destination. Operation may be incomplete!\r\n";
  else if (PackageCopyError)
    Text += u"Error copying ZIP package(s) to destination. Operation incomplete!\r\n";
  else if (PackageCreateError)
    Text += u"Error creating ZIP package(s). Operation may be incomplete!\r\n";
  if (PackagesCopied > 0)
    Text += u"Number of ZIP packages copied to destination: " + Utf8ToWide(std::to_string(PackagesCopied)) + u"\r\n";
  if (CountPendingPackages && Summary->UnzipOnDestination && PackagesCopied > 0) {
    const int32_t Pending = CountPendingPackages();
    if (Pending == 0)
      Text += u"Unzipping on destination machine has completed.";
    else if (Pending == 1)
      Text += u"At this time, one package hasn't been unzipped yet on the destination machine.";
    else
      Text += u"At this time, " + Utf8ToWide(std::to_string(Pending)) +
              u" packages haven't been unzipped yet on the destination machine.";
  }
}
