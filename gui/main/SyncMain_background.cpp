// TFSyncMain: profiles run in the background, each on a run thread of its
// own (host/SyncThreads), while the window stays responsive; a timer of the
// window shows their ends in the overview.
#include <QAction>
#include <QTimer>
#include <QTreeWidget>

#include <algorithm>

#include "foundation/NxGlobal.h"
#include "foundation/NxTranslate.h"
#include "foundation/NxUtils_settings.h"
#include "foundation/UserIO.h"
#include "host/SyncThreads.h"
#include "engine/profile/SyncProfileBaseClass_timerlog.h"
#include "gui/main/SyncMain.h"
#include "gui/main/TarvScheduler.h"
#include "host/TarvProfile.h"

namespace {

// Every row of Tree in display order (a parent before its children).
std::vector<QTreeWidgetItem*> AllRows(QTreeWidget* Tree) {
  std::vector<QTreeWidgetItem*> Out;
  std::vector<QTreeWidgetItem*> Stack;
  for (int I = Tree->topLevelItemCount() - 1; I >= 0; --I) Stack.push_back(Tree->topLevelItem(I));
  while (!Stack.empty()) {
    QTreeWidgetItem* Row = Stack.back();
    Stack.pop_back();
    Out.push_back(Row);
    for (int I = Row->childCount() - 1; I >= 0; --I) Stack.push_back(Row->child(I));
  }
  return Out;
}

}  // namespace

QTreeWidgetItem* TFSyncMain::ProfileRowNamed(const WideString& Name) const {
  if (clbMultiple == nullptr) return nullptr;
  for (QTreeWidgetItem* Row : AllRows(clbMultiple)) {
    const int32_t Tag = RowTag(Row);
    if (Row->childCount() == 0 && Tag >= 0 && Tag < static_cast<int32_t>(ProfileNames.size()) &&
        ProfileNames[static_cast<size_t>(Tag)] == Name)
      return Row;
  }
  return nullptr;
}

void TFSyncMain::RunProfilesInBackground(bool CheckedRows) {
  if (clbMultiple == nullptr) return;
  std::vector<WideString> Names;
  for (QTreeWidgetItem* Row : AllRows(clbMultiple)) {
    const bool Chosen = CheckedRows ? (Row->flags() & Qt::ItemIsUserCheckable) && Row->checkState(0) != Qt::Unchecked
                                    : Row->isSelected();
    const int32_t Tag = RowTag(Row);
    if (!Chosen || Row->childCount() != 0 || !(Row->flags() & Qt::ItemIsUserCheckable) || Tag < 0 ||
        Tag >= static_cast<int32_t>(ProfileNames.size()))
      continue;
    Names.push_back(ProfileNames[static_cast<size_t>(Tag)]);
    if (mnAutoUncheck != nullptr && mnAutoUncheck->isChecked()) Row->setCheckState(0, Qt::Unchecked);
  }
  for (const WideString& Name : Names) {
    tProfile Profile(this, Name);
    if (!Profile.ReadFromReg(true)) continue;  // a profile that does not load is skipped
    if (!StartProfileInBackground(Name, Profile, Names.size() == 1)) {
      CheckPointW(u"Background run refused: " + Name);
      ShowUnlessSilent("Not started - please try again after a short while");
      continue;
    }
    SetRowIcon(ProfileRowNamed(Name), 1);
    if (std::find(backgroundNames_.begin(), backgroundNames_.end(), Name) == backgroundNames_.end())
      backgroundNames_.push_back(Name);
  }
  if (!backgroundNames_.empty()) backgroundTimer_->start();
}

void TFSyncMain::BackgroundTimerTimer() {
  RemoveFinishedThreads();
  for (auto It = backgroundNames_.begin(); It != backgroundNames_.end();) {
    if (IsProfileRunningInThread(*It)) {
      ++It;
      continue;
    }
    // The run stored its result: the row shows whether it had problems.
    const std::string Result = ReadSettingsString("rep_" + EncodeIniKey(*It), "Reports");
    SetRowIcon(ProfileRowNamed(*It), ResultTextIndicatesProblem(Result) ? 7 : 2);
    It = backgroundNames_.erase(It);
  }
  if (backgroundNames_.empty() && !AnyProfileThreadRunning()) backgroundTimer_->stop();
}

bool TFSyncMain::StartProfileInBackground(const WideString& Name, tProfile& Profile, bool Single) {
  if (!Scheduler) return false;
  TTarvScheduler& S = *Scheduler;
  // A profile the table does not know gets an entry of its own, so that the
  // run is listed and followed like a scheduled one.
  int32_t Index = S.IndexOfProfileW(Name);
  if (Index < 0) Index = S.AddManualRunningProfile(Profile);
  const bool Result = S.AddProcessW(Name, &Profile, Index, true, false, Single, TakeNextRunNumber(), WideString());
  if (TimerLogLevel.load() >= 1)
    TimerLog(FormatDateTime("hh:nn:ss", NowLocal()) + " " + WideToUtf8(Name) +
             (Result ? ": AddProcessW returned true." : ": AddProcessW failed."));
  return Result;
}
