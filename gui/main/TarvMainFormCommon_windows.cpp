// TFSyncMainCommon: the run's windows as the host profile asks for them
// (progress window, results window) and bringing the program to the front.
// None of them exists in a silent ("/S") program.
#include <unistd.h>

#include "gui/ShowStuff.h"
#include "gui/main/TarvMainFormCommon.h"

std::unique_ptr<TCopyingStatusView> TFSyncMainCommon::CreateCopyingStatusView() {
  if (Silent) return nullptr;
  auto Window = std::make_unique<TFCopyingStatus>(this);
  CurrentProgressWindow = Window.get();
  return Window;
}

TCopyingResultView* TFSyncMainCommon::GetCopyingResultForm() {
  if (Silent) return nullptr;
  if (!CopyingResult) CopyingResult = std::make_unique<TFCopyingResult>(this);
  return CopyingResult.get();
}

TCopyingResultView* TFSyncMainCommon::ExistingCopyingResultForm() { return CopyingResult.get(); }

void TFSyncMainCommon::CloseResultsWindow() { CopyingResult.reset(); }

bool TFSyncMainCommon::RunningAsRoot() const { return ::geteuid() == 0; }

void TFSyncMainCommon::BringProgramToFront() {
  if (Silent) return;
  if (isHidden()) show();
  raise();
  activateWindow();
}

int32_t TFSyncMainCommon::AskTwoChoices(const WideString& Caption, const std::vector<WideString>& Lines,
                                        const WideString& First, const WideString& Second) {
  if (Silent) return 0;
  std::unique_ptr<TFShowStuff> Box(
      CreateShowStuffFormWithChoices(WideToUtf8(Caption), WideToUtf8(First), WideToUtf8(Second), false));
  if (!Box) return 0;
  QStringList Text;
  for (const WideString& L : Lines) Text << QString::fromUtf16(L.data(), static_cast<qsizetype>(L.size()));
  Box->Memo1->setPlainText(Text.join(QLatin1Char('\n')));
  (void)Box->exec();
  return Box->ChoiceResult;
}
